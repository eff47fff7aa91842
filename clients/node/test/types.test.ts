// The client's types come from the protocol schema: the committed src/protocol.ts is exactly
// what the generator makes of the schema, and the schema itself is valid draft 2020-12.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { answerRules } from '../src/answers';
import { packageRoot } from './support/paths';
import { protocolSchema } from './support/protocol_checker';

test('src/protocol.ts is generated from the current schema (run `npm run generate`)', async () => {
  const generator = await import(join(packageRoot, 'scripts', 'generate-types.mjs'));
  const committed = readFileSync(join(packageRoot, 'src', 'protocol.ts'), 'utf8');
  assert.equal(committed, generator.generate(protocolSchema));
});

test('every command of the schema has an answer rule naming an event of the schema', () => {
  const defs = protocolSchema.$defs;
  const commands: string[] = defs.Command.properties.cmd.enum;
  const events: string[] = defs.Event.properties.event.enum;
  assert.deepEqual(Object.keys(answerRules).sort(), [...commands].sort());
  for (const rule of Object.values(answerRules))
    assert.ok(events.includes(rule.answer), rule.answer);
});
