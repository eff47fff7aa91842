// The transport on real pipes: writes wait while the reader is behind, arrive whole and in
// order, and a reader that goes away fails the writes instead of the program.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';

import { LineWriter, readLines } from '../src/line_channel';

test('lines wait for a slow reader and all arrive in order', async () => {
  // `cat` that starts reading only after a while, so the pipe fills up first.
  const child = spawn('sh', ['-c', 'sleep 1; exec cat'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const received: string[] = [];
  const done = new Promise<void>((resolve) => child.stdout.on('end', resolve));
  readLines(child.stdout, (line) => received.push(line));

  const writer = new LineWriter(child.stdin);
  const filler = 'x'.repeat(1000);
  const writes = Array.from({ length: 2000 }, (_, i) => writer.write(`${i} ${filler}`));
  assert.ok(writer.waiting > 0, 'a full pipe holds the later lines back');
  await Promise.all(writes);
  writer.end();
  await done;

  assert.equal(received.length, 2000);
  received.forEach((line, i) => assert.equal(line, `${i} ${filler}`));
});

test('a reader that goes away rejects the waiting and later writes', async () => {
  const child = spawn('sh', ['-c', 'sleep 30'], { stdio: ['pipe', 'ignore', 'inherit'] });
  const writer = new LineWriter(child.stdin);
  // Far more than the pipe and the socket buffers hold, so most of it is still waiting.
  const big = 'y'.repeat(1 << 20);
  const pending = Array.from({ length: 16 }, () => writer.write(big));
  child.kill('SIGKILL');
  const results = await Promise.allSettled(pending);
  assert.equal(results[results.length - 1].status, 'rejected');
  await assert.rejects(writer.write('after'));
});

test('multi-byte characters split across chunks stay whole', async () => {
  const child = spawn('sh', ['-c', "printf 'h\\303'; sleep 0.2; printf '\\251llo\\n'"], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines: string[] = [];
  readLines(child.stdout, (line) => lines.push(line));
  await new Promise((resolve) => child.stdout.on('end', resolve));
  assert.deepEqual(lines, ['héllo']);
});
