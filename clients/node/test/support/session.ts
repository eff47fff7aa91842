// One test's world and engine, set up and taken down together.
import { Engine, type SpawnOptions } from '../../src';
import { enginePath } from './paths';
import { ProtocolChecker } from './protocol_checker';
import { TestWorld } from './world';

/** A session token that the test world's service accepts unless told otherwise. */
export const validSession = 'test-session_token+/=';

export interface EngineSession {
  world: TestWorld;
  engine: Engine;
  checker: ProtocolChecker;
  /** The engine's log lines so far, for failure messages. */
  log: string[];
  /** Kills what is still running, closes the world and checks the protocol. */
  close(): Promise<void>;
}

export async function startEngine(
  options: { world?: TestWorld; env?: NodeJS.ProcessEnv; spawn?: SpawnOptions } = {},
): Promise<EngineSession> {
  const world = options.world ?? (await TestWorld.start());
  try {
    const engine = await Engine.spawn(enginePath, {
      env: { ...world.env, ...options.env },
      ...options.spawn,
    });
    const log: string[] = [];
    engine.on('log', (line) => log.push(line));
    const checker = new ProtocolChecker().watch(engine);
    return {
      world,
      engine,
      checker,
      log,
      async close() {
        engine.kill();
        await engine.ended;
        await world.close();
        checker.assertClean();
      },
    };
  } catch (error) {
    await world.close();
    throw error;
  }
}
