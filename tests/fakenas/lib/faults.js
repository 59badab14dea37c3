// Faults a test arms for the next requests (or all requests) that match an
// API, a method, a path or parameters: slow replies, dropped connections and
// the kinds of broken answers a NAS, a proxy in front of it or a half-dead
// network give.
import { envelopeError, htmlPage, JSON_TYPE } from './wire.js';

const KINDS = new Set([
  'delay', 'hold', 'hang', 'reset', 'garbage', 'html500', 'noCode', 'successString', 'noData', 'error', 'json', 'raw', 'huge',
]);

// A reply of `bytes` bytes: a valid JSON envelope padded out when the type is
// JSON, else that many bytes of the given type (an oversized download).
function huge({ bytes, contentType = JSON_TYPE }) {
  if (!contentType.startsWith('application/json')) {
    return { status: 200, headers: { 'Content-Type': contentType }, body: Buffer.alloc(bytes, 0x41) };
  }
  const head = '{"success":true,"data":{"pad":"';
  const tail = '"}}';
  const body = Buffer.alloc(Math.max(bytes, head.length + tail.length), 0x78);
  body.write(head, 0);
  body.write(tail, body.length - tail.length);
  return { status: 200, headers: { 'Content-Type': contentType }, body };
}

function jsonReply(value, status = 200) {
  return { status, headers: { 'Content-Type': JSON_TYPE }, body: Buffer.from(JSON.stringify(value)) };
}

// The reply a fault puts in place of the real one (null: keep the real one).
export function faultReply(f) {
  switch (f.kind) {
    case 'garbage':
      return { status: 200, headers: { 'Content-Type': 'text/plain' }, body: Buffer.from(f.body ?? 'this is not json <') };
    case 'html500':
      return { status: 500, headers: { 'Content-Type': 'text/html' }, body: Buffer.from(htmlPage(500, 'Internal Server Error')) };
    case 'noCode':
      return jsonReply({ success: false });
    case 'successString':
      return jsonReply({ success: 'true', data: f.data ?? {} });
    case 'noData':
      return jsonReply({ success: true });
    case 'error':
      return jsonReply(envelopeError(f.code));
    case 'json':
      return jsonReply(f.body, f.status ?? 200);
    case 'huge':
      return huge(f);
    case 'raw': {
      const body = f.base64 !== undefined ? Buffer.from(f.base64, 'base64') : Buffer.from(f.body ?? '');
      return { status: f.status ?? 200, headers: f.headers ?? {}, body };
    }
    default:
      return null;
  }
}

// A parameter as the client sent it (JSON text) equals the order's value.
function sameParam(text, want) {
  if (text === undefined) return false;
  try {
    return JSON.stringify(JSON.parse(text)) === JSON.stringify(want);
  } catch {
    return false;
  }
}

export class Faults {
  constructor() {
    this.armed = [];
    this.next = 1;
    this.uploadRefusal = 0; // a DSM code while uploads are refused
    this.sharingAllowed = true;
    this.waiting = [];      // requests a hold keeps: {fault, go}
  }

  // order: {kind, api?, method?, path?, params?, times? (number or "all"), process?, ...kind options}
  add(order) {
    if (!order || !KINDS.has(order.kind)) throw new Error(`unknown fault kind ${order?.kind}; one of ${[...KINDS].join(', ')}`);
    if (order.kind === 'error' && !Number.isInteger(order.code)) throw new Error('an error fault needs an integer code');
    if (order.kind === 'delay' && !(order.ms >= 0)) throw new Error('a delay fault needs ms');
    if (order.kind === 'huge' && !(order.bytes > 0)) throw new Error('a huge fault needs bytes');
    const times = order.times === 'all' || order.times === Infinity ? Infinity : (order.times ?? 1);
    const api = order.api && !order.api.startsWith('SYNO.') ? `SYNO.NoteStation.${order.api}` : order.api;
    const f = { ...order, api, times, id: this.next++ };
    this.armed.push(f);
    return f.id;
  }

  // field(name): the request's field of that name, as sent.
  take({ api, method, path, field = () => undefined }) {
    const i = this.armed.findIndex((f) => (!f.api || f.api === api)
      && (!f.method || f.method === method)
      && (!f.path || f.path === path)
      && Object.entries(f.params ?? {}).every(([name, want]) => sameParam(field(name), want)));
    if (i < 0) return null;
    const f = this.armed[i];
    f.times -= 1;
    if (f.times <= 0) this.armed.splice(i, 1);
    return f;
  }

  // Resolves when the test releases this held request (or clears the faults).
  hold(fault) {
    return new Promise((go) => this.waiting.push({ fault, go }));
  }

  // Lets the requests held by that fault (all held ones without an id) go on;
  // answers how many were let go.
  release(id) {
    const going = this.waiting.filter((w) => id === undefined || w.fault.id === id);
    this.waiting = this.waiting.filter((w) => !going.includes(w));
    for (const w of going) w.go();
    return going.length;
  }

  held(id) {
    return this.waiting.filter((w) => id === undefined || w.fault.id === id).length;
  }

  clear() {
    this.armed = [];
    this.uploadRefusal = 0;
    this.sharingAllowed = true;
    this.release();
  }
}
