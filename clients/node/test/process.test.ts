// The process around the calls: many calls in flight, a start-up that fails, and an engine
// that dies while calls wait.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { Engine, EngineError, EngineExitError, type ExitStatus } from '../src';
import { enginePath } from './support/paths';
import { startEngine, validSession } from './support/session';
import { TestWorld } from './support/world';

test('100 pings in flight at once, with a refusal among them, get their own answers', async () => {
  const session = await startEngine();
  const { engine } = session;
  try {
    const calls: Promise<unknown>[] = [];
    for (let i = 0; i < 100; i++) {
      calls.push(engine.ping());
      if (i === 49) calls.push(engine.stop(), engine.listDevices());
    }
    const results = await Promise.allSettled(calls);
    const summary = results.map((r) =>
      r.status === 'fulfilled'
        ? (r.value as { event: string }).event
        : `${(r.reason as EngineError).code}`,
    );
    const expected = [
      ...Array(50).fill('pong'),
      'not_recording',
      'devices',
      ...Array(50).fill('pong'),
    ];
    assert.deepEqual(summary, expected);
    assert.equal(session.checker.commands, 102);
  } finally {
    await session.close();
  }
});

test('an engine killed mid-call rejects every waiting call with its signal', async () => {
  const session = await startEngine();
  const { world, engine } = session;
  try {
    await engine.configure();
    // The session check hangs, so start is still waiting when the engine dies.
    await world.answerNext({ delay_ms: 30_000 });
    const exits: ExitStatus[] = [];
    engine.on('exit', (status) => exits.push(status));
    const start = engine.start({ session: validSession, directory: join(world.dir, 'rec') });
    const queued = engine.ping();
    while ((await world.sessionChecks()) < 1) await new Promise((r) => setTimeout(r, 100));

    engine.kill('SIGKILL');
    // Written into a pipe that is closing: rejected, never thrown.
    const late = engine.ping();
    for (const [name, call] of [
      ['start', start],
      ['ping', queued],
      ['ping', late],
    ] as const) {
      await assert.rejects(call, (error: unknown) => {
        assert.ok(error instanceof EngineExitError, String(error));
        assert.equal(error.code, 'engine_exited');
        assert.equal(error.signal, 'SIGKILL');
        assert.equal(error.exitCode, null);
        assert.equal(error.command, name);
        return true;
      });
    }
    const status = await engine.ended;
    assert.deepEqual(status, { code: null, signal: 'SIGKILL', clean: false });
    assert.deepEqual(exits, [status]);
    // After the end every call is refused at once.
    await assert.rejects(engine.listDevices(), EngineExitError);
  } finally {
    await session.close();
  }
});

test('a failed start-up rejects spawn with the engine\'s fatal details', async () => {
  const world = await TestWorld.start();
  try {
    await assert.rejects(
      Engine.spawn(enginePath, { env: { ...world.env, DISPLAY: ':1999' } }),
      (error: unknown) => {
        assert.ok(error instanceof EngineError, String(error));
        assert.equal(error.code, 'init_failed');
        assert.equal(error.message, 'obs_startup failed');
        assert.match(error.logFile ?? '', /KelvoraRecorder\/logs\/engine_.*\.txt$/);
        return true;
      },
    );
  } finally {
    await world.close();
  }
});

test('an engine that cannot be started rejects spawn', async () => {
  await assert.rejects(Engine.spawn('/nonexistent/kelvora-engine'), {
    name: 'EngineError',
    code: 'spawn_failed',
  });
});
