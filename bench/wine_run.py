"""The Windows engine under the test Wine, for the benches: an installation of a cross-build, a
Wine prefix, and a launcher that runs the engine through scripts/wine/test-wine (the system's
Wine with a PulseAudio driver that captures what the speakers play)."""

import os
import shutil
import subprocess

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TEST_WINE = os.path.join(ROOT, "scripts", "wine", "test-wine")


def windows_path(path):
    """A path of this machine as a Windows program under Wine names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def linux_path(path):
    """The other way round, for the Z: drive."""
    assert path[:3].upper() == "Z:\\", path
    return path[2:].replace("\\", "/")


def d3d_compiler_dir():
    return subprocess.run(["bash", os.path.join(ROOT, "scripts", "wine", "d3d-compiler.sh"),
                           "--print-dir"], capture_output=True, text=True, check=True).stdout.strip()


def install(windows_build, folder, fake_duplication=False):
    """The build's installation, with Wine 10's shader compiler beside the engine (Wine 8's
    cannot compile libobs's effects) and, with `fake_duplication`, the tests' fake desktop
    duplication in the place of obs-qsv11; returns the engine's path."""
    shutil.copytree(os.path.join(windows_build, "install"), folder)
    bin_dir = os.path.join(folder, "engine", "bin")
    for name in ("d3dcompiler_47.dll", "wine10d.dll"):
        shutil.copy(os.path.join(d3d_compiler_dir(), name), bin_dir)
    if fake_duplication:
        shutil.copy(
            os.path.join(windows_build, "windows-tests", "kelvora-fake-desktop-duplication.dll"),
            os.path.join(folder, "core", "obs-qsv11", "obs-qsv11.dll"))
    return os.path.join(bin_dir, "kelvora-engine.exe")


def wine_prefix(folder, windows10=False):
    """A new prefix, reporting Windows 10 (where win-capture registers desktop duplication) or
    Wine's Windows 7 (its GDI screen capture); the environment that names it."""
    env = dict(os.environ, WINEPREFIX=folder, WINEDEBUG="-all")
    command = (["reg", "add", "HKCU\\Software\\Wine", "/v", "Version", "/d", "win10", "/f"]
               if windows10 else ["wineboot", "--init"])
    subprocess.run([TEST_WINE] + command, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    subprocess.run([TEST_WINE, "--wineserver", "-w"], env=env, check=True)
    return env


def stop_prefix(prefix_env):
    subprocess.run([TEST_WINE, "--wineserver", "-k"], env=prefix_env)


def launcher(folder, exe):
    """A script that runs the engine under the test Wine, for the benches' engine runners."""
    path = os.path.join(folder, "engine.sh")
    with open(path, "w") as f:
        f.write('#!/bin/sh\nexec "%s" "%s"\n' % (TEST_WINE, exe))
    os.chmod(path, 0o755)
    return path


def engine_env(world, prefix_env):
    """What the engine needs beside the world's display and sound: its prefix, Wine 10's shader
    compiler, and the session service's authority as a Windows path."""
    env = {k: prefix_env[k] for k in ("WINEPREFIX", "WINEDEBUG")}
    env["WINEDLLOVERRIDES"] = "d3dcompiler_47=n"
    if "KELVORA_CA_FILE" in world.env:
        env["KELVORA_CA_FILE"] = windows_path(world.env["KELVORA_CA_FILE"])
    return env
