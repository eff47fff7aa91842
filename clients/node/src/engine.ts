// The engine as a child process: start-up, typed calls matched to their answers, typed events,
// and the end of the process.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { EventEmitter } from 'node:events';

import { type AnswerOf, ruleFor, unsolicitedEvents } from './answers';
import { EngineError, EngineExitError, type ExitStatus } from './errors';
import { LineWriter, readLines } from './line_channel';
import type {
  Command,
  CommandMap,
  CommandName,
  ConfigureCommand,
  Encoder,
  Event,
  FileChangedEvent,
  LevelsEvent,
  RecordingStoppedEvent,
  StartCommand,
  StatsEvent,
} from './protocol';

export interface SpawnOptions {
  /** The engine's whole environment (default: this process's). */
  env?: NodeJS.ProcessEnv;
  /** Arguments; the engine hands them to the media library unchanged. */
  args?: string[];
  /** How long start-up may take before the process is killed (default 60 s). */
  readyTimeoutMs?: number;
}

export type ConfigureOptions = Omit<ConfigureCommand, 'cmd'>;
export type StartOptions = Omit<StartCommand, 'cmd'>;

/** The events an Engine emits, with their arguments. */
export interface EngineEvents {
  /** Live audio levels, about every 100 ms once capture is configured. */
  levels: [LevelsEvent];
  /** Recording counters, about every second while recording. */
  stats: [StatsEvent];
  /** A recording ended; `unexpected` is true when it ended without stop() or quit(). */
  recording_stopped: [RecordingStoppedEvent];
  /** The recording goes on in a new file. */
  file_changed: [FileChangedEvent];
  /** The process has ended; every call still waiting has been rejected. */
  exit: [ExitStatus];
  /** Errors that end no call: configure's busy and video_reset_failed, and anything the client
   *  could not place. */
  warning: [EngineError];
  /** One line of the engine's log (its standard error). */
  log: [string];
  /** Every event after ready, as it arrives. */
  event: [Event];
  /** Every command, as it is written. */
  command: [Command];
}

interface PendingCall {
  command: CommandName;
  resolve: (value: never) => void;
  reject: (error: Error) => void;
}

// quit() settles when the process has ended, not at its answer.
const settlesAtExit = (call: PendingCall) => call.command === 'quit';

class Deferred<T> {
  readonly promise: Promise<T>;
  settled = false;
  private resolveFn!: (value: T) => void;
  private rejectFn!: (error: Error) => void;

  constructor() {
    this.promise = new Promise<T>((resolve, reject) => {
      this.resolveFn = resolve;
      this.rejectFn = reject;
    });
    // Nobody has to wait for it: an unobserved rejection is no error.
    this.promise.catch(() => {});
  }

  resolve(value: T): void {
    if (this.settled) return;
    this.settled = true;
    this.resolveFn(value);
  }

  reject(error: Error): void {
    if (this.settled) return;
    this.settled = true;
    this.rejectFn(error);
  }
}

/**
 * A running kelvora-engine. Make one with Engine.spawn(); every call resolves with its typed
 * answer event or rejects with an EngineError.
 */
export class Engine extends EventEmitter<EngineEvents> {
  /** The media library's version (from ready). */
  obsVersion = '';
  /** Usable H.264 encoders, most preferred first (from ready). */
  encoders: Encoder[] = [];
  /** This run's log file (from ready). */
  logFile = '';
  /** Resolves when the process has ended (never rejects). */
  readonly ended: Promise<ExitStatus>;

  private readonly child: ChildProcessWithoutNullStreams;
  private readonly writer: LineWriter;
  private readonly started = new Deferred<Engine>();
  private readonly endedDeferred = new Deferred<ExitStatus>();
  private readonly pending: PendingCall[] = [];
  // Calls that end with the process: quits past their answer, and commands that could not be
  // written.
  private readonly atExit: PendingCall[] = [];
  private recordingEnd: Deferred<RecordingStoppedEvent> | undefined;
  private recording = false;
  private isReady = false;
  private sawExited = false;
  private exitInfo: { code: number | null; signal: NodeJS.Signals | null } | undefined;
  private stdoutEnded = false;
  private status: ExitStatus | undefined;
  private readyTimer: NodeJS.Timeout | undefined;

  /**
   * Starts the engine at `path` and waits for `ready`. Rejects with an EngineError: code
   * "init_failed" (with the message and logFile of the engine's `fatal`), "spawn_failed",
   * "ready_timeout", or an EngineExitError when the process ends first.
   */
  static spawn(path: string, options: SpawnOptions = {}): Promise<Engine> {
    return new Engine(path, options).started.promise;
  }

  private constructor(path: string, options: SpawnOptions) {
    super();
    this.ended = this.endedDeferred.promise;
    this.child = spawn(path, options.args ?? [], {
      env: options.env ?? process.env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.writer = new LineWriter(this.child.stdin);
    readLines(this.child.stdout, (line) => this.onLine(line));
    // Always read, so a full pipe never blocks the engine's logging.
    readLines(this.child.stderr, (line) => this.emit('log', line));
    this.child.stdout.on('end', () => {
      this.stdoutEnded = true;
      this.finishIfDone();
    });
    this.child.on('exit', (code, signal) => {
      this.exitInfo = { code, signal };
      this.finishIfDone();
    });
    this.child.on('close', (code: number | null, signal: NodeJS.Signals | null) => {
      this.exitInfo ??= { code, signal };
      this.stdoutEnded = true;
      this.finishIfDone();
    });
    this.child.on('error', (error) => {
      if (this.child.pid !== undefined) return; // a failed kill(); the process runs on
      const why = `cannot start ${path}: ${error.message}`;
      this.started.reject(new EngineError('spawn_failed', why));
      this.exitInfo = { code: null, signal: null };
      this.stdoutEnded = true;
      this.finishIfDone();
    });
    this.readyTimer = setTimeout(() => {
      const why = 'the engine did not become ready in time';
      this.started.reject(new EngineError('ready_timeout', why));
      this.child.kill('SIGKILL');
    }, options.readyTimeoutMs ?? 60_000);
  }

  /** The process id. */
  get pid(): number | undefined {
    return this.child.pid;
  }

  /** A recording is under way (started and not yet reported stopped). */
  get isRecording(): boolean {
    return this.recording;
  }

  /** How the process ended, once it has. */
  get exitStatus(): ExitStatus | undefined {
    return this.status;
  }

  /** Monitors, microphones and output devices, read afresh. */
  listDevices(): Promise<AnswerOf<'list_devices'>> {
    return this.call('list_devices', {});
  }

  /**
   * Creates or updates the capture. A refused screen change (busy) or failed video fit
   * (video_reset_failed) is emitted as a `warning`; the call still resolves with `configured`.
   */
  configure(options: ConfigureOptions = {}): Promise<AnswerOf<'configure'>> {
    return this.call('configure', options);
  }

  /** Checks the session and starts recording; untilStopped() then gives the recording's end. */
  start(options: StartOptions): Promise<AnswerOf<'start'>> {
    return this.call('start', options);
  }

  /** Asks the recording to finish: resolves with recording_stopping; untilStopped() follows. */
  stop(): Promise<AnswerOf<'stop'>> {
    return this.call('stop', {});
  }

  /** Takes the capture sources down. */
  release(): Promise<AnswerOf<'release'>> {
    return this.call('release', {});
  }

  ping(): Promise<AnswerOf<'ping'>> {
    return this.call('ping', {});
  }

  /**
   * Ends the run (a recording is finished first). Resolves with the exit status after
   * `exited` and a clean exit; rejects with an EngineExitError otherwise.
   */
  quit(reason?: string): Promise<ExitStatus> {
    return this.call('quit', { reason }) as Promise<unknown> as Promise<ExitStatus>;
  }

  /**
   * The recording_stopped event of the recording under way, or of the last one when none is.
   * Rejects when no recording was ever started, or when the process ends first.
   */
  untilStopped(): Promise<RecordingStoppedEvent> {
    if (this.recordingEnd) return this.recordingEnd.promise;
    return Promise.reject(new EngineError('not_recording', 'no recording has been started'));
  }

  /** Ends the process at once (SIGKILL unless told otherwise). */
  kill(signal: NodeJS.Signals = 'SIGKILL'): void {
    if (!this.status) this.child.kill(signal);
  }

  private call<K extends CommandName>(
    name: K,
    fields: Omit<CommandMap[K], 'cmd'>,
  ): Promise<AnswerOf<K>> {
    return new Promise<AnswerOf<K>>((resolve, reject) => {
      if (this.status) return reject(new EngineExitError(this.status, name));
      const command = { cmd: name, ...fields } as Command;
      const call: PendingCall = { command: name, resolve: resolve as never, reject };
      this.pending.push(call);
      this.emit('command', command);
      this.writer.write(JSON.stringify(command)).catch(() => {
        // Never reached the engine, so no answer will come; the process is going away.
        const at = this.pending.indexOf(call);
        if (at < 0) return;
        this.pending.splice(at, 1);
        this.atExit.push(call);
        this.finishIfDone();
      });
    });
  }

  private onLine(line: string): void {
    let event: Event;
    try {
      event = JSON.parse(line) as Event;
    } catch {
      this.emit('warning', new EngineError('protocol_error', `not a JSON event: ${line}`));
      return;
    }
    if (!this.isReady) return this.onFirstEvent(event);
    this.emit('event', event);
    this.route(event);
  }

  private onFirstEvent(event: Event): void {
    clearTimeout(this.readyTimer);
    if (event.event === 'ready') {
      this.isReady = true;
      this.obsVersion = event.obs_version;
      this.encoders = event.encoders;
      this.logFile = event.log_file;
      this.started.resolve(this);
    } else if (event.event === 'fatal') {
      const details = { logFile: event.log_file };
      this.started.reject(new EngineError('init_failed', event.message, details));
    } else {
      this.started.reject(new EngineError('protocol_error', `first event is ${event.event}`));
      this.child.kill('SIGKILL');
    }
  }

  private route(event: Event): void {
    switch (event.event) {
      case 'levels':
        this.emit('levels', event);
        return;
      case 'stats':
        this.emit('stats', event);
        return;
      case 'file_changed':
        this.emit('file_changed', event);
        return;
      case 'recording_stopped':
        this.recording = false;
        this.recordingEnd?.resolve(event);
        this.emit('recording_stopped', event);
        return;
      case 'exited':
        // Whatever quit is waiting settles once the process has ended.
        this.sawExited = true;
        return;
      case 'error':
        // A line the engine could not parse belongs to no command.
        if (event.code === 'bad_json') {
          this.emit('warning', new EngineError(event.code, event.message));
          return;
        }
        break;
      default:
        if (unsolicitedEvents.has(event.event)) {
          this.emit('warning', new EngineError('protocol_error', `unexpected ${event.event}`));
          return;
        }
    }
    this.answer(event);
  }

  private answer(event: Event): void {
    const head = this.pending[0];
    if (!head) {
      this.emit('warning', new EngineError('protocol_error', `${event.event} answers no command`));
      return;
    }
    const rule = ruleFor(head.command);
    if (rule.optional && event.event !== rule.answer) {
      // The head had nothing to say, so this answer is the next command's.
      this.done(this.pending.shift()!);
      return this.answer(event);
    }
    if (event.event === 'error') {
      const error = new EngineError(event.code, event.message, { command: head.command });
      if (rule.warnings?.includes(event.code)) {
        this.emit('warning', error);
        return;
      }
      this.pending.shift();
      head.reject(error);
      return;
    }
    this.pending.shift();
    if (event.event !== rule.answer) {
      head.reject(
        new EngineError('protocol_error', `${head.command} was answered with ${event.event}`, {
          command: head.command,
        }),
      );
      return;
    }
    if (event.event === 'recording_started') {
      this.recording = true;
      this.recordingEnd = new Deferred<RecordingStoppedEvent>();
    }
    this.done(head, event);
  }

  private done(call: PendingCall, answer?: Event): void {
    if (settlesAtExit(call)) this.atExit.push(call);
    else call.resolve(answer as never);
  }

  private finishIfDone(): void {
    if (this.status || !this.exitInfo || !this.stdoutEnded) return;
    clearTimeout(this.readyTimer);
    const status: ExitStatus = {
      ...this.exitInfo,
      clean: this.sawExited && this.exitInfo.code === 0,
    };
    this.status = status;
    this.started.reject(new EngineExitError(status));
    for (const call of [...this.pending.splice(0), ...this.atExit.splice(0)]) {
      if (settlesAtExit(call) && status.clean) call.resolve(status as never);
      else call.reject(new EngineExitError(status, call.command));
    }
    this.recording = false;
    this.recordingEnd?.reject(new EngineExitError(status));
    this.endedDeferred.resolve(status);
    this.emit('exit', status);
  }
}
