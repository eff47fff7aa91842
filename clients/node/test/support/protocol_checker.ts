// Holds every command the client writes and every event it receives against the protocol's
// JSON Schema (ajv, draft 2020-12).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

import Ajv2020 from 'ajv/dist/2020';
import type { ValidateFunction } from 'ajv';

import type { Engine } from '../../src';
import { schemaPath } from './paths';

export const protocolSchema = JSON.parse(readFileSync(schemaPath, 'utf8'));

const ajv = new Ajv2020({ allErrors: false, strict: true });
ajv.addSchema(protocolSchema);
const id = protocolSchema.$id as string;

function validator(def: string): ValidateFunction {
  const validate = ajv.getSchema(`${id}#/$defs/${def}`);
  if (!validate) throw new Error(`no ${def} in the schema`);
  return validate;
}

export const validateEvent = validator('Event');
export const validateCommand = validator('Command');

export function problemsOf(validate: ValidateFunction, value: unknown): string | undefined {
  if (validate(value)) return undefined;
  return ajv.errorsText(validate.errors);
}

/** Collects what breaks the schema while an engine runs; assertClean() fails the test on any. */
export class ProtocolChecker {
  readonly problems: string[] = [];
  events = 0;
  commands = 0;

  watch(engine: Engine): this {
    engine.on('event', (event) => {
      this.events++;
      const problem = problemsOf(validateEvent, event);
      if (problem) this.problems.push(`event ${JSON.stringify(event)}: ${problem}`);
    });
    engine.on('command', (command) => {
      this.commands++;
      const problem = problemsOf(validateCommand, command);
      if (problem) this.problems.push(`command ${JSON.stringify(command)}: ${problem}`);
    });
    return this;
  }

  assertClean(): void {
    assert.deepEqual(this.problems, [], 'every command and event follows the protocol schema');
  }
}
