export { Engine } from './engine';
export type { ConfigureOptions, EngineEvents, SpawnOptions, StartOptions } from './engine';
export { EngineError, EngineExitError } from './errors';
export type { ClientErrorCode, ExitStatus } from './errors';
export * from './protocol';
