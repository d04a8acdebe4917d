// Audio worklet module of the capture graph: the microphone processor "kv-capture".
// It cuts the first input channel into blocks of 2048 samples. In bounded mode (the processor option
// `boundedBacklog` exactly true) it posts one block at a time as {samples, capturedAt, dropped} and
// waits for the page's "ack" before it posts the next; at most 6 blocks wait, and when a seventh
// arrives the oldest is discarded and counted, so a blocked page never gets old audio replayed.
// Otherwise each block is posted bare, as it comes.

const BLOCK = 2048;
const MAX_WAITING = 6;

class ScrollvaneCapture extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const opts = (options && options.processorOptions) || {};
    this.bounded = opts.boundedBacklog === true;
    this.pieces = []; // copies of render quanta not yet cut into blocks
    this.queued = 0; // samples in `pieces`
    this.waiting = []; // bounded mode: blocks not yet posted, oldest first
    this.dropped = 0; // blocks discarded since the last posted record
    this.inFlight = false;
    this.port.onmessage = (e) => {
      if (e.data !== 'ack') return;
      this.inFlight = false;
      this.flush();
    };
  }

  // One block of exactly BLOCK samples from the front of the queue.
  takeBlock() {
    const block = new Float32Array(BLOCK);
    let filled = 0;
    while (filled < BLOCK) {
      const piece = this.pieces[0];
      const need = BLOCK - filled;
      if (piece.length <= need) {
        block.set(piece, filled);
        filled += piece.length;
        this.pieces.shift();
      } else {
        block.set(piece.subarray(0, need), filled);
        this.pieces[0] = piece.subarray(need);
        filled = BLOCK;
      }
    }
    this.queued -= BLOCK;
    return block;
  }

  flush() {
    if (this.inFlight || !this.waiting.length) return;
    const next = this.waiting.shift();
    const record = { samples: next.samples, capturedAt: next.capturedAt, dropped: this.dropped };
    this.dropped = 0;
    this.inFlight = true;
    this.port.postMessage(record, [next.samples.buffer]);
  }

  process(inputs) {
    const input = inputs[0];
    const channel = input && input[0];
    if (!channel) return true;
    this.pieces.push(channel.slice());
    this.queued += channel.length;
    // The audio-clock time at the end of this render quantum: the blocks it completes end there.
    const capturedAt = (currentFrame + channel.length) / sampleRate;
    while (this.queued >= BLOCK) {
      const samples = this.takeBlock();
      if (!this.bounded) {
        this.port.postMessage(samples, [samples.buffer]);
        continue;
      }
      if (this.waiting.length >= MAX_WAITING) {
        this.waiting.shift();
        this.dropped += 1;
      }
      this.waiting.push({ samples, capturedAt });
      this.flush();
    }
    return true;
  }
}

registerProcessor('kv-capture', ScrollvaneCapture);
