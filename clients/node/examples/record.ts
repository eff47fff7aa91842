// Records the screen, the desktop audio and the microphone for 10 seconds, showing live levels
// and statistics, and prints the finished file.
//
//   KELVORA_SESSION=<token> node dist/examples/record.js ENGINE DIRECTORY [SECONDS]
//
// ENGINE is the installed kelvora-engine (e.g. /opt/kelvora-engine/engine/bin/kelvora-engine).
// In an app, import from '@kelvora/engine-client' instead of '../src'.
import { Engine, EngineError } from '../src';

async function main(): Promise<number> {
  const [enginePath, directory, seconds = '10'] = process.argv.slice(2);
  if (!enginePath || !directory) {
    console.error('usage: record.js ENGINE DIRECTORY [SECONDS] (token in KELVORA_SESSION)');
    return 2;
  }

  const engine = await Engine.spawn(enginePath);
  console.log(`engine ready: libobs ${engine.obsVersion}, log ${engine.logFile}`);

  // Live reports: keep the latest levels, print one line per statistics report.
  let mic = -100;
  let desktop = -100;
  engine.on('levels', (levels) => {
    mic = Math.max(mic, levels.mic_db);
    desktop = Math.max(desktop, levels.desktop_db);
  });
  engine.on('stats', (stats) => {
    console.log(
      `${(stats.duration_ms / 1000).toFixed(1)} s  ${(stats.bytes / 1e6).toFixed(2)} MB  ` +
        `${stats.frames} frames (${stats.dropped_frames} dropped)  ` +
        `mic ${mic.toFixed(1)} dB  desktop ${desktop.toFixed(1)} dB`,
    );
    mic = desktop = -100;
  });
  // A recording can also end on its own (a full disk, for example).
  engine.on('recording_stopped', (stopped) => {
    if (stopped.unexpected) console.error(`recording ended by itself: ${stopped.reason}`);
  });

  try {
    const configured = await engine.configure();
    const { base_width: width, base_height: height, fps } = configured;
    console.log(`capturing ${width}x${height} @ ${fps} fps`);
    const started = await engine.start({ session: process.env.KELVORA_SESSION ?? '', directory });
    console.log(`recording to ${started.file} with ${started.encoder_label}`);

    await new Promise((resolve) => setTimeout(resolve, Number(seconds) * 1000));
    await engine.stop();
    const stopped = await engine.untilStopped();
    console.log(`stopped: ${stopped.reason} after ${stopped.duration_ms} ms`);
    await engine.quit('example done');
    console.log(`file: ${stopped.file}`);
    return stopped.reason === 'ok' ? 0 : 1;
  } catch (error) {
    // Refusals carry the engine's code, e.g. auth_required for a session it does not accept.
    if (error instanceof EngineError) console.error(`${error.code}: ${error.message}`);
    else console.error(error);
    engine.kill();
    return 1;
  }
}

main().then((code) => (process.exitCode = code));
