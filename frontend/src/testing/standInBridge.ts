// A bridge with the shape of the shell's, for tests: canned or computed answers per command,
// events emitted by hand, every call recorded. Rejections are plain strings, as the core's are.
import { setBridge, type Bridge, type InvokeOptions, type Payload, type Unlisten } from "../shell/bridge";

export interface RecordedCall {
  command: string;
  payload: Payload | undefined;
  options: InvokeOptions | undefined;
}

type Answer = (payload: Payload | undefined, options: InvokeOptions | undefined) => unknown;

export class StandInBridge implements Bridge {
  readonly calls: RecordedCall[] = [];
  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Map<string, Set<(payload: unknown, target: string | null) => void>>();
  private windowLabel: string;

  constructor(label = "editor") {
    this.windowLabel = label;
  }

  // Answers `command` with a fixed value.
  answer(command: string, value: unknown): this {
    return this.respond(command, () => value);
  }

  // Answers `command` with the function's result, which may be a promise.
  respond(command: string, answer: Answer): this {
    this.answers.set(command, answer);
    return this;
  }

  // Makes `command` fail with the error text, as the core does.
  fail(command: string, text: string): this {
    return this.respond(command, () => Promise.reject(text));
  }

  invoke(command: string, payload?: Payload, options?: InvokeOptions): Promise<unknown> {
    this.calls.push({ command, payload, options });
    const answer = this.answers.get(command);
    if (!answer) return Promise.reject(`Command ${command} not found`);
    return Promise.resolve().then(() => answer(payload, options));
  }

  listen(event: string, handler: (payload: unknown, target: string | null) => void): Promise<Unlisten> {
    const set = this.listeners.get(event) ?? new Set();
    this.listeners.set(event, set);
    // A wrapper function, so that the same handler may subscribe twice and unsubscribe once.
    const entry = (payload: unknown, target: string | null) => handler(payload, target);
    set.add(entry);
    return Promise.resolve(() => {
      set.delete(entry);
    });
  }

  // `target` is the window the event is addressed to; null sends it to all.
  emit(event: string, payload: unknown = null, target: string | null = null): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload, target);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(command: string): RecordedCall[] {
    return this.calls.filter((c) => c.command === command);
  }

  label(): string {
    return this.windowLabel;
  }
}

export function installStandIn(label?: string): StandInBridge {
  const standIn = new StandInBridge(label);
  setBridge(standIn);
  return standIn;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
