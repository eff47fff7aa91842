// Where the tests find the engine, the test world program and the protocol schema: the
// repository's build folder (KELVORA_BUILD_DIR, default <repository>/build).
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

function findRepositoryRoot(): string {
  for (let dir = __dirname; dir !== dirname(dir); dir = dirname(dir))
    if (existsSync(join(dir, 'protocol', 'engine-protocol.schema.json'))) return dir;
  throw new Error('cannot find the repository root above ' + __dirname);
}

export const repositoryRoot = findRepositoryRoot();
export const packageRoot = join(repositoryRoot, 'clients', 'node');
export const schemaPath = join(repositoryRoot, 'protocol', 'engine-protocol.schema.json');
export const buildDir = resolve(process.env.KELVORA_BUILD_DIR ?? join(repositoryRoot, 'build'));
export const enginePath =
  process.env.KELVORA_ENGINE ?? join(buildDir, 'stage', 'engine', 'bin', 'kelvora-engine');
export const worldProgram = join(buildDir, 'tests', 'world_program', 'kelvora-test-world');
