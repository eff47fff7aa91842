// A whole recording through the client: devices, capture, live reports, start, stop, the
// finished file, and a clean end of the process.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import type { LevelsEvent, StatsEvent } from '../src';
import { expectedStreams, probe, streamSummary } from './support/media';
import { startEngine, validSession } from './support/session';

test('records a whole file with live levels and stats, then quits cleanly', async () => {
  const session = await startEngine();
  const { world, engine } = session;
  try {
    await world.playTone('desktop', 440);
    await world.playTone('microphone', 1000);
    assert.match(engine.obsVersion, /^\d+\.\d+/);
    assert.deepEqual(engine.encoders[engine.encoders.length - 1], {
      id: 'obs_x264',
      label: 'x264 (CPU)',
      hardware: false,
    });
    assert.match(engine.logFile, /KelvoraRecorder\/logs\/engine_.*\.txt$/);

    const devices = await engine.listDevices();
    assert.deepEqual(devices.monitors[0], { id: '0', name: devices.monitors[0].name });
    assert.ok(devices.mics.some((d) => d.id === 'kelvora_mic'), JSON.stringify(devices.mics));
    assert.ok(devices.speakers.some((d) => d.id === 'kelvora_desktop.monitor'));

    const levels: LevelsEvent[] = [];
    const stats: StatsEvent[] = [];
    engine.on('levels', (e) => levels.push(e));
    engine.on('stats', (e) => stats.push(e));

    const configured = await engine.configure({ monitor_id: '0' });
    assert.equal(configured.event, 'configured');
    assert.equal(configured.screen_ok, true);
    assert.equal(configured.mic_id, 'default');
    assert.deepEqual(
      [configured.base_width, configured.base_height, configured.fps],
      [1920, 1080, 30],
    );

    const directory = join(world.dir, 'recordings');
    const started = await engine.start({ session: validSession, directory });
    assert.equal(started.encoder, 'obs_x264');
    assert.equal(started.fallback, false);
    assert.match(started.file, /\/recordings\/Kelvora_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.mp4$/);
    assert.equal(engine.isRecording, true);

    while (stats.length < 3) await new Promise((r) => setTimeout(r, 200));
    assert.ok(stats.every((s) => s.file === started.file));
    assert.ok(stats[2].bytes > stats[0].bytes && stats[2].frames > stats[0].frames);
    // Both tones arrive: the devices deliver, and their level is well above silence.
    const loud = levels.filter((l) => l.mic_db > -30 && l.desktop_db > -30);
    assert.ok(loud.length > 0, `levels: ${JSON.stringify(levels.slice(-3))}`);
    assert.ok(levels.some((l) => l.mic_receiving && l.desktop_receiving && l.screen_ok));

    assert.deepEqual(await engine.stop(), { event: 'recording_stopping' });
    const stopped = await engine.untilStopped();
    assert.deepEqual(
      { ...stopped, duration_ms: 0 },
      {
        event: 'recording_stopped',
        file: started.file,
        code: 0,
        reason: 'ok',
        message: '',
        unexpected: false,
        duration_ms: 0,
      },
    );
    assert.ok(stopped.duration_ms >= 3000, `duration ${stopped.duration_ms}`);
    assert.equal(engine.isRecording, false);
    // Still the same recording's end, however late it is asked for.
    assert.equal(await engine.untilStopped(), stopped);

    const exit = await engine.quit('client test done');
    assert.deepEqual(exit, { code: 0, signal: null, clean: true });

    const media = probe(started.file);
    assert.deepEqual(streamSummary(media.streams), expectedStreams(1920, 1080));
    // How much video a loaded machine renders varies (lagged frames); some content it has.
    assert.ok(media.duration > 0.5, `duration ${media.duration}`);
  } catch (error) {
    console.error(session.log.join('\n'));
    throw error;
  } finally {
    await session.close();
  }
});
