// Which events answer which command. Commands carry no id: the engine handles them one at a
// time in the order written, and writes each command's answer before it handles the next one,
// so the oldest unanswered command owns every answer event that comes.
import type { CommandName, ErrorCode, EventMap, EventName } from './protocol';

interface AnswerRule {
  /** The event that completes the command. */
  answer: EventName;
  /** Error codes that come before the answer without ending the command. */
  warnings?: readonly ErrorCode[];
  /**
   * The command may have no answer at all: then the next answer event already belongs to the
   * command after it.
   */
  optional?: true;
}

export const answerRules = {
  list_devices: { answer: 'devices' },
  configure: { answer: 'configured', warnings: ['busy', 'video_reset_failed'] },
  start: { answer: 'recording_started' },
  stop: { answer: 'recording_stopping' },
  release: { answer: 'released' },
  ping: { answer: 'pong' },
  // Answered only when it stops a recording; the run ends after it (with `exited`) once the
  // recording has stopped, and commands written after it are still handled until then.
  quit: { answer: 'recording_stopping', optional: true },
} as const satisfies Record<CommandName, AnswerRule>;

export type AnswerOf<K extends CommandName> = EventMap[(typeof answerRules)[K]['answer']];

/** Events that answer no command: reports, notices from the recording and the run's frame. */
export const unsolicitedEvents: ReadonlySet<EventName> = new Set<EventName>([
  'levels',
  'stats',
  'recording_stopped',
  'file_changed',
  'ready',
  'fatal',
]);

export function ruleFor(command: CommandName): AnswerRule {
  return answerRules[command];
}
