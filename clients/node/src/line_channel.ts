// The transport: JSON lines out through a writer that respects back-pressure, lines in from a
// byte stream. Nothing here knows the protocol.
import { StringDecoder } from 'node:string_decoder';
import type { Readable, Writable } from 'node:stream';

/** Calls `onLine` for every LF-terminated line of `stream` (UTF-8), without the LF. */
export function readLines(stream: Readable, onLine: (line: string) => void): void {
  const decoder = new StringDecoder('utf8');
  let pending = '';
  stream.on('data', (chunk: Buffer) => {
    pending += decoder.write(chunk);
    let nl: number;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      onLine(line);
    }
  });
}

interface QueuedLine {
  text: string;
  resolve: () => void;
  reject: (error: Error) => void;
}

/**
 * Writes lines in order. While the stream's buffer is full (write() said false) further lines
 * wait here until it drains. Once the stream fails or closes (the reader went away), every
 * waiting and later line is rejected instead of being written.
 */
export class LineWriter {
  private readonly queue: QueuedLine[] = [];
  private full = false;
  private broken: Error | undefined;

  constructor(private readonly stream: Writable) {
    stream.on('drain', () => {
      this.full = false;
      this.flush();
    });
    // Handled here, so a closed pipe (EPIPE) never becomes an uncaught error.
    stream.on('error', (error: Error) => this.breakWith(error));
    stream.on('close', () => this.breakWith(new Error('the pipe is closed')));
  }

  /** Resolves once the line has been handed to the operating system. */
  write(line: string): Promise<void> {
    return new Promise((resolve, reject) => {
      if (this.broken) return reject(this.broken);
      this.queue.push({ text: line + '\n', resolve, reject });
      this.flush();
    });
  }

  /** Lines waiting for the stream to drain. */
  get waiting(): number {
    return this.queue.length;
  }

  end(): void {
    if (!this.broken) this.stream.end();
  }

  private flush(): void {
    while (!this.full && !this.broken && this.queue.length > 0) {
      const line = this.queue.shift()!;
      this.full = !this.stream.write(line.text, (error) => {
        if (error) line.reject(error);
        else line.resolve();
      });
    }
  }

  private breakWith(error: Error): void {
    if (this.broken) return;
    this.broken = error;
    for (const line of this.queue.splice(0)) line.reject(error);
  }
}
