// Refused commands reject with the engine's code and exact message, and the calls after them
// still get their own answers.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { EngineError } from '../src';
import { startEngine, validSession } from './support/session';

async function rejection(call: Promise<unknown>): Promise<EngineError> {
  try {
    await call;
  } catch (error) {
    assert.ok(error instanceof EngineError, String(error));
    return error;
  }
  assert.fail('the call was not refused');
}

test('refusals carry the code, the message and the command they answer', async () => {
  const session = await startEngine();
  const { world, engine } = session;
  try {
    const directory = join(world.dir, 'recordings');
    const cases = [
      {
        name: 'stop while not recording',
        call: () => engine.stop(),
        expect: { code: 'not_recording', message: 'no recording in progress', command: 'stop' },
      },
      {
        name: 'start before configure',
        call: () => engine.start({ session: validSession, directory }),
        expect: {
          code: 'not_configured',
          message: "send 'configure' before 'start'",
          command: 'start',
        },
      },
      {
        name: 'start with a token the service refuses',
        before: async () => {
          await engine.configure();
          await world.answerNext({ status: 401, body: '{}' });
        },
        call: () => engine.start({ session: 'expired-token', directory }),
        expect: {
          code: 'auth_required',
          message: 'Recording requires a verified Kelvora session',
          command: 'start',
        },
      },
      {
        name: 'start when the service cannot tell',
        before: () => world.answerNext({ status: 503, body: '' }),
        call: () => engine.start({ session: validSession, directory }),
        expect: {
          code: 'auth_unavailable',
          message: 'Recording requires a verified Kelvora session',
          command: 'start',
        },
      },
      {
        name: 'start without a directory',
        call: () => engine.start({ session: validSession, directory: '' }),
        expect: { code: 'bad_path', message: 'no output directory given', command: 'start' },
      },
    ];
    for (const c of cases) {
      await c.before?.();
      const error = await rejection(c.call());
      assert.deepEqual(
        { code: error.code, message: error.message, command: error.command },
        c.expect,
        c.name,
      );
    }
    // A refused start leaves nothing behind: the engine is idle and answers as before.
    assert.equal(engine.isRecording, false);
    await assert.rejects(engine.untilStopped(), { code: 'not_recording' });
    assert.deepEqual(await engine.ping(), { event: 'pong' });
    const checks = await world.sessionChecks();
    assert.equal(checks, 4, 'every start checks the session before anything else');
  } finally {
    await session.close();
  }
});

test('while recording: screen change warns, release is refused, quit finishes first', async () => {
  const session = await startEngine();
  const { world, engine } = session;
  try {
    await engine.configure({ monitor_id: '0' });
    await engine.start({ session: validSession, directory: join(world.dir, 'recordings') });
    const warnings: EngineError[] = [];
    engine.on('warning', (w) => warnings.push(w));
    const configured = await engine.configure({ monitor_id: '7', mic_id: 'kelvora_silent' });
    assert.equal(configured.monitor_id, '0', 'the recorded monitor stays');
    assert.equal(configured.mic_id, 'kelvora_silent');
    assert.deepEqual(
      warnings.map((w) => [w.code, w.message, w.command]),
      [['busy', 'cannot change screen while recording', 'configure']],
    );
    await assert.rejects(engine.release(), {
      code: 'busy',
      message: 'cannot release sources while recording',
    });

    // quit answers with recording_stopping; what comes after it is handled until the file
    // is finished, and each call still gets its own answer.
    const quit = engine.quit('test done');
    const stop = engine.stop();
    const ping = engine.ping();
    await assert.rejects(stop, { code: 'not_recording', command: 'stop' });
    assert.deepEqual(await ping, { event: 'pong' });
    const stopped = await engine.untilStopped();
    assert.equal(stopped.reason, 'ok');
    assert.equal(stopped.unexpected, false);
    assert.deepEqual(await quit, { code: 0, signal: null, clean: true });
  } finally {
    await session.close();
  }
});
