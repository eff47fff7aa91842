// Writes src/protocol.ts, the TypeScript types of every command and event, from the protocol's
// JSON Schema (protocol/engine-protocol.schema.json at the repository's root), so the client's
// types and the engine's contract cannot drift apart. Run by `npm run generate`; a test checks
// that the committed file is what this script makes.
//
//   node scripts/generate-types.mjs          writes src/protocol.ts
//   node scripts/generate-types.mjs --print  prints it instead
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const schemaPath = join(here, '..', '..', '..', 'protocol', 'engine-protocol.schema.json');
export const outputPath = join(here, '..', 'src', 'protocol.ts');

function refName(ref) {
  const prefix = '#/$defs/';
  if (!ref.startsWith(prefix)) throw new Error(`unsupported $ref ${ref}`);
  return ref.slice(prefix.length);
}

function literal(value) {
  return JSON.stringify(value);
}

function typeOf(node) {
  if (node.$ref) return refName(node.$ref);
  if ('const' in node) return literal(node.const);
  if (node.enum) return node.enum.map(literal).join(' | ');
  switch (node.type) {
    case 'string':
      return 'string';
    case 'integer':
    case 'number':
      return 'number';
    case 'boolean':
      return 'boolean';
    case 'array':
      return `${typeOf(node.items)}[]`;
    default:
      throw new Error(`unsupported schema node ${JSON.stringify(node)}`);
  }
}

// A JSDoc comment, wrapped to 100 columns.
function comment(text, indent = '') {
  if (!text) return '';
  const width = 100 - indent.length - 3;
  const lines = [];
  let line = '';
  for (const word of text.replace(/\*\//g, '*\\/').split(/\s+/)) {
    if (line && line.length + 1 + word.length > width) {
      lines.push(line);
      line = word;
    } else {
      line = line ? `${line} ${word}` : word;
    }
  }
  lines.push(line);
  if (lines.length === 1 && lines[0].length + 7 <= width) return `${indent}/** ${lines[0]} */\n`;
  return `${indent}/**\n${lines.map((l) => `${indent} * ${l}\n`).join('')}${indent} */\n`;
}

// The members of a union definition: the `then` branches of its `allOf`, keyed by the value
// that selects them.
function unionMembers(def, key) {
  return def.allOf.map((branch) => ({
    name: branch.if.properties[key].const,
    type: refName(branch.then.$ref),
  }));
}

function enumType(name, def) {
  const oneLine = `export type ${name} = ${typeOf(def)};\n`;
  if (oneLine.length <= 101) return oneLine;
  return `export type ${name} =\n${def.enum.map((v) => `  | ${literal(v)}`).join('\n')};\n`;
}

function objectType(name, def) {
  const required = new Set(def.required ?? []);
  let out = comment(def.description) + `export interface ${name} {\n`;
  for (const [key, prop] of Object.entries(def.properties)) {
    const optional = required.has(key) ? '' : '?';
    out += comment(prop.description, '  ');
    out += `  ${key}${optional}: ${typeOf(prop)};\n`;
  }
  return out + '}\n';
}

function unionType(name, def, key, mapName) {
  const members = unionMembers(def, key);
  let out = comment(def.description);
  out += `export type ${name} =\n${members.map((m) => `  | ${m.type}`).join('\n')};\n\n`;
  out += `/** Each ${name.toLowerCase()} by its "${key}" value. */\n`;
  out += `export interface ${mapName} {\n`;
  out += members.map((m) => `  ${m.name}: ${m.type};\n`).join('');
  out += '}\n\n';
  out += `export type ${name}Name = keyof ${mapName};\n`;
  return out;
}

export function generate(schema) {
  const defs = schema.$defs;
  let out =
    '// Generated from protocol/engine-protocol.schema.json by scripts/generate-types.mjs.\n' +
    '// Do not edit: change the schema and run `npm run generate`.\n\n';
  for (const [name, def] of Object.entries(defs)) {
    if (name === 'Command') out += unionType(name, def, 'cmd', 'CommandMap');
    else if (name === 'Event') out += unionType(name, def, 'event', 'EventMap');
    else if (def.type === 'object') out += objectType(name, def);
    else if (def.enum) out += comment(def.description) + enumType(name, def);
    else throw new Error(`unsupported definition ${name}`);
    out += '\n';
  }
  return out.trimEnd() + '\n';
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const text = generate(JSON.parse(readFileSync(schemaPath, 'utf8')));
  if (process.argv.includes('--print')) process.stdout.write(text);
  else writeFileSync(outputPath, text);
}
