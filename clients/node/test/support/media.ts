// What ffprobe says about a recorded file.
import { execFileSync } from 'node:child_process';

export interface Stream {
  codec_type: string;
  codec_name: string;
  width?: number;
  height?: number;
  sample_rate?: string;
  channels?: number;
}

export function probe(file: string): { streams: Stream[]; duration: number } {
  const out = execFileSync(
    'ffprobe',
    ['-v', 'error', '-print_format', 'json', '-show_streams', '-show_format', file],
    { encoding: 'utf8' },
  );
  const info = JSON.parse(out);
  return { streams: info.streams, duration: Number(info.format.duration) };
}

/** One H.264 video track and three AAC tracks (mix, microphone, desktop) at 48 kHz. */
export function expectedStreams(width: number, height: number): Partial<Stream>[] {
  const audio = { codec_type: 'audio', codec_name: 'aac', sample_rate: '48000', channels: 2 };
  return [{ codec_type: 'video', codec_name: 'h264', width, height }, audio, audio, audio];
}

export function streamSummary(streams: Stream[]): Partial<Stream>[] {
  return streams.map((s) =>
    s.codec_type === 'video'
      ? { codec_type: s.codec_type, codec_name: s.codec_name, width: s.width, height: s.height }
      : {
          codec_type: s.codec_type,
          codec_name: s.codec_name,
          sample_rate: s.sample_rate,
          channels: s.channels,
        },
  );
}
