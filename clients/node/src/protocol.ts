// Generated from protocol/engine-protocol.schema.json by scripts/generate-types.mjs.
// Do not edit: change the schema and run `npm run generate`.

/** A command: one JSON object per line on the engine's standard input. */
export type Command =
  | ListDevicesCommand
  | ConfigureCommand
  | StartCommand
  | StopCommand
  | ReleaseCommand
  | PingCommand
  | QuitCommand;

/** Each command by its "cmd" value. */
export interface CommandMap {
  list_devices: ListDevicesCommand;
  configure: ConfigureCommand;
  start: StartCommand;
  stop: StopCommand;
  release: ReleaseCommand;
  ping: PingCommand;
  quit: QuitCommand;
}

export type CommandName = keyof CommandMap;

/** Lists the monitors, microphones and output devices. Answer: devices. */
export interface ListDevicesCommand {
  cmd: "list_devices";
}

/**
 * Creates (or updates in place) the screen, desktop-audio and microphone capture. Answer:
 * configured, possibly preceded by error busy or video_reset_failed; or error source_failed alone.
 */
export interface ConfigureCommand {
  cmd: "configure";
  /**
   * An id from devices.monitors. Default: empty, which the screen capture takes as its first
   * screen.
   */
  monitor_id?: string;
  /**
   * An id from devices.mics. Default (also when empty): "default", the system's default input.
   */
  mic_id?: string;
  /**
   * An id from devices.speakers; its playback is recorded. Default (also when empty): "default",
   * the system's default output.
   */
  desktop_id?: string;
  /**
   * Drops the screen capture (read only while no recording is active). A start is then refused with
   * not_configured. Default: false.
   */
  audio_only?: boolean;
}

/**
 * Checks the session over HTTPS, then starts a recording into directory. Answer: recording_started
 * or exactly one error.
 */
export interface StartCommand {
  cmd: "start";
  /**
   * The user's login session token, checked for every start. 1 to 512 characters of A-Z a-z 0-9 + /
   * - _ =; anything else is refused with auth_required without a network request.
   */
  session: string;
  /** Folder for the MP4 file, created when missing. Empty is refused with bad_path. */
  directory: string;
  /**
   * Preferred video encoder, an id from ready.encoders; tried first. Optional; an unknown id is
   * ignored.
   */
  encoder?: string;
}

/**
 * Finishes the recording. Answer: recording_stopping (recording_stopped follows when the file is
 * complete) or error not_recording.
 */
export interface StopCommand {
  cmd: "stop";
}

/** Takes the capture sources down. Answer: released or error busy. */
export interface ReleaseCommand {
  cmd: "release";
}

/** Liveness probe, answered in every state. Answer: pong. */
export interface PingCommand {
  cmd: "ping";
}

/**
 * Ends the run; a recording is stopped and finished first (recording_stopping, recording_stopped).
 * The last event is exited.
 */
export interface QuitCommand {
  cmd: "quit";
  /** Free text for the engine's log. */
  reason?: string;
}

/**
 * An event: one JSON object per line on the engine's standard output. Keys come in no particular
 * order.
 */
export type Event =
  | ReadyEvent
  | FatalEvent
  | ExitedEvent
  | DevicesEvent
  | ConfiguredEvent
  | ReleasedEvent
  | RecordingStartedEvent
  | RecordingStoppingEvent
  | RecordingStoppedEvent
  | FileChangedEvent
  | LevelsEvent
  | StatsEvent
  | PongEvent
  | ErrorEvent;

/** Each event by its "event" value. */
export interface EventMap {
  ready: ReadyEvent;
  fatal: FatalEvent;
  exited: ExitedEvent;
  devices: DevicesEvent;
  configured: ConfiguredEvent;
  released: ReleasedEvent;
  recording_started: RecordingStartedEvent;
  recording_stopping: RecordingStoppingEvent;
  recording_stopped: RecordingStoppedEvent;
  file_changed: FileChangedEvent;
  levels: LevelsEvent;
  stats: StatsEvent;
  pong: PongEvent;
  error: ErrorEvent;
}

export type EventName = keyof EventMap;

/**
 * Start-up succeeded; always the first line. Commands written earlier are handled from now on.
 */
export interface ReadyEvent {
  event: "ready";
  /** The media library's version, e.g. "32.2.2". */
  obs_version: string;
  /** Full path of this run's log file. */
  log_file: string;
  /** Usable H.264 encoders, most preferred first. */
  encoders: Encoder[];
}

/** A usable H.264 video encoder. */
export interface Encoder {
  /** Value for start.encoder. */
  id: string;
  /** Display name; the id when the engine knows none. */
  label: string;
  hardware: boolean;
}

/**
 * Start-up failed; the only line. The process then exits with code 2 without reading any command.
 */
export interface FatalEvent {
  event: "fatal";
  code: "init_failed";
  message: string;
  log_file: string;
}

/** The last line of a normal run; the process exits with code 0. */
export interface ExitedEvent {
  event: "exited";
}

/**
 * Answer to list_devices, read afresh from the system each time. All three arrays are always
 * present.
 */
export interface DevicesEvent {
  event: "devices";
  /** Values for configure.monitor_id. */
  monitors: Device[];
  /** Values for configure.mic_id. */
  mics: Device[];
  /** Values for configure.desktop_id. */
  speakers: Device[];
}

export interface Device {
  /** The value to pass to configure. */
  id: string;
  /** Display name. */
  name: string;
}

/** Answer to configure: the capture in effect and the video settings. */
export interface ConfiguredEvent {
  event: "configured";
  /**
   * The monitor in effect: the requested one, or the one being recorded when a change was refused
   * (error busy before this event).
   */
  monitor_id: string;
  /** "default" when none was given. */
  mic_id: string;
  /** "default" when none was given. */
  desktop_id: string;
  /** Canvas size in pixels: the captured monitor's size. */
  base_width: number;
  base_height: number;
  /** Encoded size: the canvas scaled to fit 2560x1440. */
  output_width: number;
  output_height: number;
  /** Frames per second (30). */
  fps: number;
  /** The screen capture exists and has a picture. */
  screen_ok: boolean;
}

/** Answer to release: no capture source is left. */
export interface ReleasedEvent {
  event: "released";
}

/** Answer to start: the recording runs. */
export interface RecordingStartedEvent {
  event: "recording_started";
  /** Full path of the MP4 file: <directory>/Kelvora_<YYYY-MM-DD_HH-MM-SS>.mp4 (local time). */
  file: string;
  /** Id of the video encoder that started. */
  encoder: string;
  /** Its display name; the id when the engine knows none. */
  encoder_label: string;
  hardware: boolean;
  /** The encoder that started is not the first one tried. */
  fallback: boolean;
}

/** Answer to stop, and sent when quit stops a recording. recording_stopped follows. */
export interface RecordingStoppingEvent {
  event: "recording_stopping";
}

/**
 * The output has stopped and the file is finished, after a stop or on its own (unexpected). The
 * engine is idle again.
 */
export interface RecordingStoppedEvent {
  event: "recording_stopped";
  /** The file that was being written. */
  file: string;
  /** The output's stop code: 0 for a clean stop. */
  code: number;
  reason: StopReason;
  /** The output's last error text, often empty. */
  message: string;
  /** The output stopped without a stop or quit. */
  unexpected: boolean;
  /** From the start to the end of the recording, the stopping time included. */
  duration_ms: number;
}

/**
 * The stop code as a word: 0 ok, -1 bad_path, -6 unsupported, -7 no_space, -8 encode_error, any
 * other code error.
 */
export type StopReason = "ok" | "bad_path" | "unsupported" | "no_space" | "encode_error" | "error";

/** The output went on in a new file; later stats and recording_stopped name it. */
export interface FileChangedEvent {
  event: "file_changed";
  file: string;
}

/**
 * Live audio levels, at most every 100 ms while a microphone or desktop-audio capture exists (after
 * configure until release), also while idle.
 */
export interface LevelsEvent {
  event: "levels";
  /** Highest microphone peak in dBFS since the previous levels; -100.0 for silence or none. */
  mic_db: number;
  /** The microphone delivered audio (silent or not) within the last 600 ms. */
  mic_receiving: boolean;
  desktop_db: number;
  desktop_receiving: boolean;
  /** The screen capture exists and has a picture. */
  screen_ok: boolean;
}

/**
 * Recording counters, about once a second while recording (not while stopping); the first one
 * second after the start.
 */
export interface StatsEvent {
  event: "stats";
  /** Milliseconds since the recording started. */
  duration_ms: number;
  /** Bytes written so far. */
  bytes: number;
  /** Video frames written so far. */
  frames: number;
  /** Frames the output dropped. */
  dropped_frames: number;
  /** Frames rendered since the start. */
  rendered_frames: number;
  /** Frames that missed their render time since the start (a loaded machine). */
  lagged_frames: number;
  /** The file being written. */
  file: string;
}

/** Answer to ping. */
export interface PongEvent {
  event: "pong";
}

/**
 * A refused or failed command (the answer to the command before it), or bad_json for an input line
 * that is not JSON (not tied to any command).
 */
export interface ErrorEvent {
  event: "error";
  code: ErrorCode;
  /** Human-readable; the exact texts are listed per code. */
  message: string;
}

/**
 * bad_json: an input line is not JSON. unknown_cmd: no such command. busy: not allowed while
 * recording. video_reset_failed: configure could not fit the video to the monitor (configured still
 * follows). source_failed: a capture source could not be created. auth_required: the session was
 * refused. auth_unavailable: the session could not be checked. not_configured: start before
 * configure (or audio-only). bad_path: no or unusable directory. low_disk: less than 1 GiB free.
 * start_failed: no encoder could start. not_recording: stop without a recording.
 */
export type ErrorCode =
  | "bad_json"
  | "unknown_cmd"
  | "busy"
  | "video_reset_failed"
  | "source_failed"
  | "auth_required"
  | "auth_unavailable"
  | "not_configured"
  | "bad_path"
  | "low_disk"
  | "start_failed"
  | "not_recording";
