// The example program records a playable file of about the asked length.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { expectedStreams, probe, streamSummary } from './support/media';
import { enginePath, packageRoot } from './support/paths';
import { validSession } from './support/session';
import { TestWorld } from './support/world';

test('examples/record.ts records for 10 s with live reports into a playable file', async () => {
  const world = await TestWorld.start();
  try {
    await world.playTone('desktop', 440);
    const directory = join(world.dir, 'example');
    const { stdout } = await promisify(execFile)(
      process.execPath,
      [join(packageRoot, 'dist', 'examples', 'record.js'), enginePath, directory],
      { env: { ...world.env, KELVORA_SESSION: validSession }, timeout: 120_000 },
    );
    // About one statistics line a second.
    const statsLines = stdout.split('\n').filter((line) => / MB .* frames /.test(line));
    assert.ok(statsLines.length >= 5, stdout);
    const recordedMs = Number(/stopped: ok after (\d+) ms/.exec(stdout)?.[1]);
    assert.ok(recordedMs >= 10_000, stdout);
    const file = /^file: (.*)$/m.exec(stdout)?.[1];
    assert.ok(file?.startsWith(directory), stdout);

    const media = probe(file!);
    assert.deepEqual(streamSummary(media.streams), expectedStreams(1920, 1080));
    // Up to 10 s of content; a loaded machine renders less of it (lagged frames).
    assert.ok(media.duration > 1 && media.duration < 20, `duration ${media.duration}`);
  } finally {
    await world.close();
  }
});
