import type { CommandName, ErrorCode } from './protocol';

/**
 * A refusal or failure. `code` is the engine's error code (see the protocol's ErrorCode) for an
 * `error` event, "init_failed" for a start-up failure, or one of the client's own codes:
 * "engine_exited", "spawn_failed", "ready_timeout", "protocol_error".
 */
export class EngineError extends Error {
  readonly code: ErrorCode | 'init_failed' | ClientErrorCode;
  /** The command that was answered with this error, when there is one. */
  readonly command?: CommandName;
  /** The run's log file, for start-up failures. */
  readonly logFile?: string;

  constructor(
    code: EngineError['code'],
    message: string,
    details: { command?: CommandName; logFile?: string } = {},
  ) {
    super(message);
    this.name = 'EngineError';
    this.code = code;
    this.command = details.command;
    this.logFile = details.logFile;
  }
}

export type ClientErrorCode = 'engine_exited' | 'spawn_failed' | 'ready_timeout' | 'protocol_error';

/** How the engine process ended. */
export interface ExitStatus {
  /** The exit code, or null when a signal ended the process. */
  code: number | null;
  /** The signal that ended the process, or null. */
  signal: NodeJS.Signals | null;
  /** The engine wrote `exited` and ended with code 0: an orderly end. */
  clean: boolean;
}

/** The engine process ended while a call was waiting, or before a call could be made. */
export class EngineExitError extends EngineError {
  readonly exitCode: number | null;
  readonly signal: NodeJS.Signals | null;

  constructor(status: ExitStatus, command?: CommandName) {
    const how = status.signal ? `signal ${status.signal}` : `code ${status.code}`;
    super('engine_exited', `the engine exited (${how})`, { command });
    this.name = 'EngineExitError';
    this.exitCode = status.code;
    this.signal = status.signal;
  }
}
