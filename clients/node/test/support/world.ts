// A private display, sound server and HTTPS session service for one test, run by the build's
// kelvora-test-world program and gone when the test closes it.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface, type Interface } from 'node:readline';

import { worldProgram } from './paths';

interface Settings {
  env: Record<string, string>;
  unset: string[];
  dir: string;
  service_host: string;
  ca_file: string;
}

export type Reply = { ok: boolean; error?: string; count?: number };

export class TestWorld {
  /** An environment for the engine that uses only this world (session checks included). */
  readonly env: NodeJS.ProcessEnv;
  /** A private folder that goes with the world. */
  readonly dir: string;

  private readonly replies: ((line: string) => void)[] = [];

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    lines: Interface,
    settings: Settings,
  ) {
    const env: NodeJS.ProcessEnv = { ...process.env };
    for (const name of settings.unset) delete env[name];
    this.env = { ...env, ...settings.env };
    this.dir = settings.dir;
    lines.on('line', (line) => this.replies.shift()?.(line));
  }

  /** `screens`: e.g. ["1920x1080"]; the program's default is one 1920x1080 screen. */
  static start(screens: string[] = []): Promise<TestWorld> {
    const child = spawn(worldProgram, screens.flatMap((s) => ['--screen', s]), {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
    const lines = createInterface({ input: child.stdout });
    return new Promise((resolve, reject) => {
      child.once('error', reject);
      child.once('exit', (code) => reject(new Error(`the test world ended (${code}): ${stderr}`)));
      lines.once('line', (line) => resolve(new TestWorld(child, lines, JSON.parse(line))));
    });
  }

  /** One request of the world program (see tests/world_program/world_requests.h). */
  request(request: object): Promise<Reply> {
    return new Promise((resolve, reject) => {
      this.replies.push((line) => {
        const reply = JSON.parse(line) as Reply;
        if (reply.ok) resolve(reply);
        else reject(new Error(`test world: ${reply.error}`));
      });
      this.child.stdin.write(JSON.stringify(request) + '\n');
    });
  }

  /** The session service's next answer. */
  answerNext(answer: { status?: number; body?: string; delay_ms?: number }): Promise<Reply> {
    return this.request({ answer_next: answer });
  }

  playTone(into: 'desktop' | 'microphone', hz: number, amplitude = 0.3): Promise<Reply> {
    return this.request({ tone: { into, hz, amplitude } });
  }

  /** How many session checks the service has answered or is answering. */
  async sessionChecks(): Promise<number> {
    return (await this.request({ requests: true })).count ?? 0;
  }

  /** Takes the world down and waits for it. */
  close(): Promise<void> {
    return new Promise((resolve) => {
      if (this.child.exitCode !== null || this.child.signalCode !== null) return resolve();
      this.child.removeAllListeners('exit');
      this.child.once('exit', () => resolve());
      this.child.stdin.end();
    });
  }
}
