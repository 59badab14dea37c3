// The byte channel, page side: file contents to and from the host as the bodies of
// requests to our own scheme (host/app/byte_scheme.hpp), never as base64 inside JSON.
//
//   send(cmd, args, data)  uploads data (a File or Blob, bytes, text, or a stream of
//                          bytes) and resolves with the command's JSON result
//   receive(cmd, args)     resolves with a Blob of the bytes the host gave (its type the
//                          media type), or with the JSON value where it gave none;
//                          { buffer: true } gives the bytes as an ArrayBuffer instead,
//                          for a caller that reads them at once (a Blob is registered
//                          with another process, and reading it back costs a copy)
//
// Both reject with the host's plain error text, as the bridge's invoke does.
//
// Uploads go in pieces of PIECE bytes (the size WebKit reads a picked file in, so a piece
// of one is never copied together), one request each, the next piece read while the last
// one is on its way: memory stays a few pieces whatever the size of the file, and
// WebKit, which copies a request's body several times between its processes, is never
// handed a large one. A Blob is never sent as a body itself (WebKitGTK's scheme handler
// cannot read one); its pieces are read into ArrayBuffers first. An upload that fails or
// is stopped part-way is dropped by the host with everything it had written.
//
// DOM-free: the request function is injectable (makeBytes), so Node can drive this
// against a stand-in host.

export const PIECE = 1 << 19;
const STOPPED = 'Stopped';

const EMPTY = new Uint8Array(0);

// Header values must be plain ASCII: everything else in the arguments (a file name in
// another script) goes as a JSON escape, which the host's JSON reader turns back.
export function asciiJson(value) {
  return JSON.stringify(value).replace(/[\u007f-\uffff]/g, (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

const isBlob = (data) => typeof data?.slice === 'function' && typeof data?.arrayBuffer === 'function' && typeof data?.size === 'number';

// The whole size when it is known before reading, else null.
function sizeOf(data) {
  if (data == null) return 0;
  if (isBlob(data)) return data.size;
  if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) return data.byteLength;
  return null;
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
}

// The data as pieces of at most `piece` bytes; a stream's chunks are gathered or cut to
// that size. Views into the caller's bytes are not copied.
async function* pieces(data, piece) {
  if (data == null) return;
  if (isBlob(data)) {
    for (let at = 0; at < data.size; at += piece) {
      yield new Uint8Array(await data.slice(at, Math.min(at + piece, data.size)).arrayBuffer());
    }
    return;
  }
  if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
    const bytes = asBytes(data);
    for (let at = 0; at < bytes.length; at += piece) yield bytes.subarray(at, at + piece);
    return;
  }
  const chunks = typeof data.getReader === 'function' ? readStream(data) : data;
  let held = [];
  let heldSize = 0;
  for await (const chunk of chunks) {
    let bytes = asBytes(chunk);
    while (heldSize + bytes.length >= piece) {
      const take = piece - heldSize;
      held.push(bytes.subarray(0, take));
      yield join(held, piece);
      bytes = bytes.subarray(take);
      held = [];
      heldSize = 0;
    }
    if (bytes.length) {
      held.push(bytes);
      heldSize += bytes.length;
    }
  }
  if (heldSize) yield join(held, heldSize);
}

async function* readStream(stream) {
  const reader = stream.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      yield value;
    }
  } finally {
    reader.releaseLock();
  }
}

function join(parts, size) {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(size);
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

function hostRequest(cmd, headers, body) {
  const shell = globalThis.__shell;
  if (typeof shell?.bytes !== 'function') return Promise.reject('The Quillberry host is not available');
  return shell.bytes(cmd, headers, body);
}

async function failure(response) {
  const text = await response.text().catch(() => '');
  return text || `The host did not answer (${response.status})`;
}

/** The channel over a request function (cmd, headers, body) → Promise<Response>. */
export function makeBytes(request = hostRequest) {
  async function post(cmd, headers, body) {
    const response = await request(cmd, headers, body);
    if (!response.ok) throw await failure(response);
    return response;
  }

  async function send(cmd, args = {}, data = null, { piece = PIECE, size, signal } = {}) {
    if (typeof data === 'string') data = new TextEncoder().encode(data);
    const total = size ?? sizeOf(data);
    const source = pieces(data, piece);
    let transfer = null;
    let current = await source.next();
    try {
      for (;;) {
        if (signal?.aborted) throw STOPPED;
        // Read the next piece while this one is on its way; that it exists is what tells
        // the host more will follow.
        const ahead = current.done ? Promise.resolve({ done: true }) : source.next();
        const after = await ahead;
        const headers = {};
        if (transfer === null) {
          headers['Quillberry-Args'] = asciiJson(args);
          if (total != null) headers['Quillberry-Size'] = String(total);
        } else {
          headers['Quillberry-Transfer'] = transfer;
        }
        if (!after.done) headers['Quillberry-More'] = '1';
        const response = await post(cmd, headers, current.done ? EMPTY : current.value);
        const result = JSON.parse(await response.text());
        if (after.done) {
          transfer = null;
          return result;
        }
        transfer = result.transfer;
        current = after;
      }
    } catch (err) {
      // The host drops a transfer whose piece failed; one the page stops (a source that
      // cannot be read, a cancel) it is told to drop now rather than when it goes idle.
      if (transfer !== null) {
        request(cmd, { 'Quillberry-Transfer': transfer, 'Quillberry-Abort': '1' }, EMPTY).catch(() => {});
      }
      try {
        await source.return();
      } catch {
        // the source's own failure is the one to report
      }
      throw typeof err === 'string' ? err : String(err?.message ?? err);
    }
  }

  async function receive(cmd, args = {}, { buffer = false } = {}) {
    let response;
    try {
      response = await post(cmd, { 'Quillberry-Args': asciiJson(args) }, EMPTY);
    } catch (err) {
      throw typeof err === 'string' ? err : String(err?.message ?? err);
    }
    if (response.headers.get('Quillberry-Kind') === 'bytes') return buffer ? response.arrayBuffer() : response.blob();
    return JSON.parse(await response.text());
  }

  return { send, receive };
}

export const { send, receive } = makeBytes();

// ---- The page's byte-carrying commands, mapped onto the channel ----

/** The commands whose file contents go by the channel instead of the bridge. */
export const BYTE_COMMANDS = new Set(['attach', 'attachment', 'local_file_put', 'local_file_get', 'cache_put', 'cache_get']);

// Strict, as the bridge's cache_get is: text that is not UTF-8 is no entry.
const strictText = new TextDecoder('utf-8', { fatal: true });

/**
 * The host's side of the byte-carrying commands, called with the names and
 * arguments the page's routing always passed, the bytes in `data` (a Blob or
 * File, bytes, text, or a stream of bytes, with `size` when a stream's length
 * is known):
 *   attach          each file staged over the channel, then the bridge's attach
 *                   naming them ({name, data, ref} becomes {name, bytes, ref})
 *   attachment, local_file_get   a preview as a Blob of its media type (the
 *                   caller makes its address), a saved file as its path
 *   local_file_put  the file's bytes
 *   cache_put, cache_get   an entry's text, for the account named by `url` and
 *                   `user`; cache_get answers null where there is none
 * `invoke` is the bridge's own call.
 */
export function makeHostBytes({ send: put, receive: get }, invoke) {
  return async function hostBytes(cmd, args = {}) {
    switch (cmd) {
      case 'attach': {
        const files = [];
        for (const file of args.files ?? []) {
          const staged = { name: file.name, bytes: await put('stage', {}, file.data ?? null) };
          if (file.ref !== undefined) staged.ref = file.ref;
          files.push(staged);
        }
        return invoke('attach', { ...args, files });
      }
      case 'attachment':
      case 'local_file_get':
        return get(cmd, args);
      case 'local_file_put':
        return put(cmd, { noteId: args.noteId, fileId: args.fileId }, args.data ?? null, { size: args.size });
      case 'cache_put':
        return put(cmd, { name: args.name, url: args.url, user: args.user }, String(args.text ?? ''));
      case 'cache_get': {
        const answer = await get(cmd, { name: args.name, url: args.url, user: args.user }, { buffer: true });
        if (!(answer instanceof ArrayBuffer)) return null;
        try {
          return strictText.decode(answer);
        } catch {
          return null;
        }
      }
      default:
        throw `${cmd} does not carry file contents`;
    }
  };
}
