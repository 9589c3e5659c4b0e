// SPDX-License-Identifier: Apache-2.0
// `palavox mcp` as a real assistant host runs it: the official MCP TypeScript SDK client spawns
// the server over stdio, lists the tools and calls every one of them against a palavox-standin
// with its demo data, jobs included. The tools it expects, in order, are those of the golden
// "tools/list" reply the C++ tests check the server against (MCPToolsListReply.inc).
//
//   node mcp-sdk-client.mjs <path to palavox> <path to palavox-standin> <path to MCPToolsListReply.inc>
//
// Exits 0 when every check passed, 1 otherwise (each failure is printed).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [palavoxPath, standinPath, toolsListReplyPath] = process.argv.slice(2);
if (!palavoxPath || !standinPath || !toolsListReplyPath) {
  console.error('usage: node mcp-sdk-client.mjs <palavox> <palavox-standin> <MCPToolsListReply.inc>');
  process.exit(2);
}

// Demo data of the stand-in.
const SYNC = '9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0001';      // "Weekly product sync", transcribed
const MEMO = '9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0002';      // "Dictation: errands", transcribed
const LECTURE = '9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0004';   // not transcribed yet
const PODCAST = '9E5A1C20-4B6D-4F1A-8C3E-7D9F1B3D0005';   // not transcribed yet
const SUMMARY_NOTES = 'A1C35E70-2C4D-4E6F-8A1B-3D5F7A9C0001';
const PROMPT_TAKEAWAYS = '7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0002';
const PROMPT_BUILT_IN = '7C1D2E30-5F6A-4B7C-9D8E-0A1B2C3D0001';
const DESTINATION_WEBHOOK = '8B2C3D40-5E6F-4A7B-8C9D-0E1F2A3B0001';

// The value of the C++ string constant `name` in `source`: its string literals, raw or plain,
// joined as the compiler joins adjacent ones. Comments and anything else around them are skipped.
function cppStringConstant(source, name) {
  const declared = new RegExp(`\\b${name}\\s*=`).exec(source);
  if (!declared) throw new Error(`no constant ${name}`);
  const plainEscapes = { n: '\n', t: '\t', r: '\r', '\\': '\\', '"': '"', "'": "'", '?': '?' };
  let text = '';
  let at = declared.index + declared[0].length;
  for (;;) {
    at += /^(?:\s+|\/\/[^\n]*|\/\*[\s\S]*?\*\/)*/.exec(source.slice(at))[0].length;
    const raw = /^R"([^()\\\s]{0,16})\(/.exec(source.slice(at));
    if (raw) {
      const start = at + raw[0].length;
      const end = source.indexOf(`)${raw[1]}"`, start);
      if (end < 0) throw new Error(`unterminated raw string in ${name}`);
      text += source.slice(start, end);
      at = end + raw[1].length + 2;
    } else if (source[at] === '"') {
      for (at += 1; source[at] !== '"'; at += 1) {
        if (at >= source.length || source[at] === '\n') throw new Error(`unterminated string in ${name}`);
        if (source[at] !== '\\') {
          text += source[at];
          continue;
        }
        const escaped = source[(at += 1)];
        if (!(escaped in plainEscapes)) throw new Error(`escape \\${escaped} in ${name} is not understood here`);
        text += plainEscapes[escaped];
      }
      at += 1;
    } else if (source[at] === ';' && text !== '') {
      return text;
    } else {
      throw new Error(`${name} is not a string constant (at "${source.slice(at, at + 20)}")`);
    }
  }
}

let TOOL_NAMES;
try {
  const reply = JSON.parse(cppStringConstant(readFileSync(toolsListReplyPath, 'utf8'), 'toolsListReplyForId2'));
  TOOL_NAMES = reply.result.tools.map((tool) => tool.name);
  assert.ok(TOOL_NAMES.length > 0 && TOOL_NAMES.every((name) => typeof name === 'string'), 'no tool names');
} catch (error) {
  console.error(`cannot read the tool names from ${toolsListReplyPath}: ${error.message}`);
  process.exit(2);
}

const folder = mkdtempSync(join(tmpdir(), 'palavox-mcp-sdk-'));
const socketPath = join(folder, 'palavox-api.sock');
let standin;
let standinErrors = '';
let serverErrors = '';
let client;
const transportErrors = [];
const failures = [];
const calledTools = new Set();

// Nothing may hang: the whole run is bounded.
const watchdog = setTimeout(() => {
  console.error('FAIL: the run took longer than 150 s');
  finish(1);
}, 150_000);

async function finish(code) {
  clearTimeout(watchdog);
  try {
    if (client) await client.close();
  } catch {
    // already closed
  }
  if (standin && standin.exitCode === null) {
    const exited = new Promise((resolve) => standin.once('exit', resolve));
    standin.kill('SIGTERM');
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
  }
  rmSync(folder, { recursive: true, force: true });
  if (code !== 0) {
    if (serverErrors) console.error('palavox mcp standard error:\n' + serverErrors);
    if (standinErrors) console.error('palavox-standin standard error:\n' + standinErrors);
  }
  process.exit(code);
}

async function startStandin() {
  standin = spawn(standinPath, [], {
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', HOME: folder, PALAVOX_SOCKET: socketPath, PALAVOX_STANDIN_JOB_MS: '200' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  standin.stderr.on('data', (chunk) => { standinErrors += chunk; });
  for (let waited = 0; waited < 10_000; waited += 50) {
    if (existsSync(socketPath)) return;
    if (standin.exitCode !== null) throw new Error(`palavox-standin exited with ${standin.exitCode}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('palavox-standin did not listen within 10 s');
}

async function connect() {
  const transport = new StdioClientTransport({
    command: palavoxPath,
    args: ['mcp'],
    env: { HOME: folder, PALAVOX_SOCKET: socketPath },
    stderr: 'pipe',
  });
  transport.stderr?.on('data', (chunk) => { serverErrors += chunk; });
  client = new Client({ name: 'palavox-e2e', version: '1.0.0' });
  // A line on standard output that is not a protocol message surfaces here.
  client.onerror = (error) => transportErrors.push(String(error));
  await client.connect(transport, { timeout: 20_000 });
}

// ---- Calling tools ----------------------------------------------------------------------------

async function call(name, args = {}) {
  calledTools.add(name);
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 60_000 });
  assert.equal(result.content.length, 1, `${name}: one content entry`);
  assert.equal(result.content[0].type, 'text', `${name}: a text entry`);
  assert.equal(typeof result.isError, 'boolean', `${name}: isError is a boolean`);
  return { text: result.content[0].text, isError: result.isError };
}

async function ok(name, args) {
  const { text, isError } = await call(name, args);
  assert.equal(isError, false, `${name} failed: ${text}`);
  return text;
}

async function refused(name, args) {
  const { text, isError } = await call(name, args);
  assert.equal(isError, true, `${name} should have failed, answered: ${text}`);
  return text;
}

// A JSON result as the server writes it: keys in ascending order at every level, "/" as "\/".
function parsedJSON(text) {
  assert.ok(!/(^|[^\\])\//.test(text), `every "/" is escaped in ${text}`);
  const value = JSON.parse(text);
  (function sorted(v) {
    if (Array.isArray(v)) return v.forEach(sorted);
    if (v && typeof v === 'object') {
      const keys = Object.keys(v);
      assert.deepEqual(keys, [...keys].sort(), `keys in ascending order: ${keys}`);
      Object.values(v).forEach(sorted);
    }
  })(value);
  return value;
}

const characters = (text) => [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].length;

async function check(title, body) {
  try {
    await body();
    console.log(`ok    ${title}`);
  } catch (error) {
    failures.push(title);
    console.log(`FAIL  ${title}\n      ${String(error?.stack ?? error).split('\n').join('\n      ')}`);
  }
}

// ---- The checks ------------------------------------------------------------------------------

async function run() {
  await check('initialize reports the server and its tools capability', async () => {
    assert.deepEqual(client.getServerVersion(), { name: 'palavox', version: '1.39' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    await client.ping();
  });

  await check(`tools/list names the ${TOOL_NAMES.length} tools in order`, async () => {
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name), TOOL_NAMES);
    const byName = Object.fromEntries(tools.map((tool) => [tool.name, tool]));
    assert.equal(byName.list_destinations.inputSchema.required, undefined);
    assert.deepEqual(byName.delete_transcription.inputSchema.required, ['id', 'confirm']);
    assert.match(byName.update_prompt.description, /title and\/or body/);
  });

  await check('list_stt_models and select_stt_model', async () => {
    const models = parsedJSON(await ok('list_stt_models'));
    assert.equal(models.length, 4);
    assert.equal(models.find((m) => m.id === 'parakeet-tdt-0.6b-v3').isActive, true);
    assert.equal(await ok('select_stt_model', { id: 'whisper-large-v3-turbo' }),
      'Selected model whisper-large-v3-turbo.');
    const after = parsedJSON(await ok('list_stt_models'));
    assert.equal(after.find((m) => m.id === 'whisper-large-v3-turbo').isActive, true);
    assert.match(await refused('select_stt_model', { id: 'no-such-model' }), /^API error \(404\): /);
  });

  await check('list_llm_models', async () => {
    const configurations = parsedJSON(await ok('list_llm_models'));
    assert.deepEqual(configurations.map((c) => c.name), ['GPT-4.1 mini', 'Claude Sonnet', 'Llama 3.2 (local)']);
  });

  await check('list_transcriptions with limit and filter', async () => {
    const all = parsedJSON(await ok('list_transcriptions'));
    assert.equal(all.length, 5);
    assert.equal(all[0].id, PODCAST, 'newest first');
    assert.equal(parsedJSON(await ok('list_transcriptions', { limit: 2 })).length, 2);
    assert.equal(await ok('list_transcriptions', { limit: 0 }), '[]');
    const untranscribed = parsedJSON(await ok('list_transcriptions', { transcribed: false }));
    assert.deepEqual(untranscribed.map((row) => row.id).sort(), [LECTURE, PODCAST]);
    assert.equal(await refused('list_transcriptions', { transcribed: 'yes' }),
      'Argument "transcribed" must be a boolean (true or false).');
  });

  await check('read_transcription', async () => {
    const lines = (await ok('read_transcription', { id: SYNC })).split('\n');
    assert.equal(lines.length, 6);
    assert.equal(lines[0], "Maya Chen: Good morning everyone, let's start with the release status.");
    assert.match(await refused('read_transcription', { id: 'nope' }), /^API error \(404\): /);
  });

  await check('rename_transcription', async () => {
    const text = await ok('rename_transcription', { id: MEMO, title: 'Errands / Friday' });
    assert.ok(text.includes('"name":"Errands \\/ Friday"'), text);
    assert.equal(parsedJSON(text).id, MEMO);
  });

  await check('transcribe_file runs a whole job and renders SubRip', async () => {
    const media = join(folder, 'interview take 1.wav');
    writeFileSync(media, Buffer.alloc(4096, 7));
    const srt = await ok('transcribe_file', { path: media, format: 'srt', persist: false });
    assert.match(srt, /^1\n00:00:00,000 --> 00:00:0\d,\d{3}\nSpeaker 1: This is the transcript of interview take 1\.wav\.\n/);
    assert.ok(srt.endsWith('\n'));
    const missing = join(folder, 'missing.wav');
    assert.equal(await refused('transcribe_file', { path: missing }),
      `Could not read ${missing}: No such file or directory`);
  });

  await check('transcribe_url returns the job record as JSON', async () => {
    const job = parsedJSON(await ok('transcribe_url',
      { url: 'https://media.example.com/talks/keynote.mp3', format: 'json' }));
    assert.equal(job.status, 'done');
    assert.equal(typeof job.jobId, 'string');
    assert.ok(job.text.startsWith('This is the transcript of keynote.mp3.'), job.text);
    assert.ok(job.segments.length >= 3);
  });

  await check('transcribe_existing renders Markdown and fills the recording', async () => {
    const md = await ok('transcribe_existing', { id: LECTURE, format: 'md' });
    assert.match(md, /^\*\*Speaker 1\*\* \[0:00\]\nThis is the transcript of Lecture: Signals and Systems\./);
    const transcript = await ok('read_transcription', { id: LECTURE });
    assert.ok(transcript.startsWith('Speaker 1: This is the transcript of Lecture: Signals and Systems.'), transcript);
  });

  let summaryText;
  await check('summarize_transcription runs a summary job', async () => {
    summaryText = await ok('summarize_transcription', { id: SYNC, prompt_id: PROMPT_TAKEAWAYS });
    assert.ok(summaryText.startsWith('Summary of "Weekly product sync" (Key takeaways):\n- Maya Chen: '), summaryText);
  });

  await check('list_summaries and get_summary', async () => {
    const entries = parsedJSON(await ok('list_summaries', { id: SYNC }));
    assert.equal(entries.length, 3);
    assert.equal(entries[0].promptTitle, 'Key takeaways');
    assert.equal(entries[0].textLength, characters(summaryText));
    assert.ok(entries.every((entry) => !('text' in entry)));
    assert.equal(await ok('get_summary', { id: SYNC }), summaryText);
    assert.ok((await ok('get_summary', { id: SYNC, summary_id: 'b2d4' })).startsWith('- Jonas and Lena: '));
    assert.equal(await refused('get_summary', { id: SYNC, summary_id: 'zz' }),
      'No summary found matching id prefix "zz".');
  });

  await check('delete_summary removes exactly that summary', async () => {
    assert.equal(await ok('delete_summary', { id: SUMMARY_NOTES }), `Deleted summary ${SUMMARY_NOTES}.`);
    const left = parsedJSON(await ok('list_summaries', { id: SYNC }));
    assert.equal(left.length, 2);
    assert.ok(!left.some((entry) => entry.id === SUMMARY_NOTES));
  });

  await check('list_destinations and send_transcription', async () => {
    const text = await ok('list_destinations');
    assert.ok(text.includes('"detail":"\\/Apps\\/Palavox"'), text);
    assert.equal(parsedJSON(text).length, 4);
    const sent = parsedJSON(await ok('send_transcription', { id: SYNC, destination: DESTINATION_WEBHOOK }));
    assert.equal(sent.status, 'done');
    assert.equal(sent.destination, DESTINATION_WEBHOOK);
    assert.equal(sent.transcriptionId, SYNC);
  });

  await check('prompts: list, create, update, delete', async () => {
    const dictation = parsedJSON(await ok('list_prompts', { scope: 'dictation' }));
    assert.equal(dictation.length, 2);
    assert.ok(dictation.every((p) => p.scope === 'dictation'));
    const created = parsedJSON(await ok('create_prompt', { title: 'Haiku', body: 'Summarise as a haiku.' }));
    assert.equal(created.scope, 'summarization');
    assert.equal(created.isBuiltIn, false);
    const updated = parsedJSON(await ok('update_prompt', { id: created.id, title: 'Haiku / short' }));
    assert.equal(updated.title, 'Haiku / short');
    assert.equal(updated.body, 'Summarise as a haiku.');
    assert.match(await refused('update_prompt', { id: PROMPT_BUILT_IN, title: 'x' }), /^API error \(403\): /);
    assert.equal(await ok('delete_prompt', { id: created.id }), `Deleted prompt ${created.id}.`);
    const all = parsedJSON(await ok('list_prompts'));
    assert.equal(all.length, 5);
    assert.ok(!all.some((p) => p.id === created.id));
  });

  await check('replacements: list, add, delete', async () => {
    const list = parsedJSON(await ok('list_replacements'));
    assert.equal(list.caseSensitive, false);
    assert.equal(list.items.length, 3);
    const added = parsedJSON(await ok('add_replacement', { original: 'um', replacement: '' }));
    assert.equal(added.original, 'um');
    assert.equal(added.replacement, '');
    await assert.rejects(call('add_replacement', { original: 'uh' }), (error) => {
      assert.equal(error.code, -32602);
      assert.match(error.message, /Missing required argument: replacement/);
      return true;
    });
    assert.equal(await ok('delete_replacement', { id: added.id }), `Deleted replacement ${added.id}.`);
    assert.equal(parsedJSON(await ok('list_replacements')).items.length, 3);
  });

  await check('delete_transcription needs confirm: true and deletes only that recording', async () => {
    // The URL job above saved a recording of its own.
    const before = parsedJSON(await ok('list_transcriptions')).map((row) => row.id);
    assert.ok(before.includes(PODCAST));
    assert.equal(await refused('delete_transcription', { id: PODCAST }),
      'Deleting a recording is permanent and cannot be undone. Pass confirm: true to proceed.');
    assert.equal(await refused('delete_transcription', { id: PODCAST, confirm: 'true' }),
      'Deleting a recording is permanent and cannot be undone. Pass confirm: true to proceed.');
    assert.deepEqual(parsedJSON(await ok('list_transcriptions')).map((row) => row.id), before);
    assert.equal(await ok('delete_transcription', { id: PODCAST, confirm: true }), `Deleted transcription ${PODCAST}.`);
    const left = parsedJSON(await ok('list_transcriptions')).map((row) => row.id);
    assert.deepEqual(left, before.filter((id) => id !== PODCAST));
  });

  await check('an unknown tool is a protocol error', async () => {
    await assert.rejects(client.callTool({ name: 'Transcribe_file', arguments: {} }), (error) => {
      assert.equal(error.code, -32602);
      assert.match(error.message, /Unknown tool: Transcribe_file/);
      return true;
    });
  });

  await check('every tool was called', async () => {
    assert.deepEqual(TOOL_NAMES.filter((name) => !calledTools.has(name)), []);
  });

  await check('standard output carried protocol messages only', async () => {
    assert.deepEqual(transportErrors, []);
  });
}

try {
  await startStandin();
  await connect();
  await run();
} catch (error) {
  failures.push('setup');
  console.log(`FAIL  setup\n      ${error?.stack ?? error}`);
}
console.log(failures.length === 0 ? 'all checks passed' : `${failures.length} check(s) failed`);
await finish(failures.length === 0 ? 0 : 1);
