// What arrives on the wire, kept in arrival order, and DSM-shaped replies.
// Tests assert exact wire details against these records, so nothing here
// normalises: fields keep their order and duplicates, cookies their order,
// multipart parts their names, file names and types as sent.
import { createHash } from 'node:crypto';

export const JSON_TYPE = 'application/json; charset="UTF-8"';

export class HttpError extends Error {
  constructor(status, text) {
    super(text);
    this.status = status;
  }
}

export function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > limit) {
        reject(new HttpError(413, 'Request Entity Too Large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// application/x-www-form-urlencoded and query strings: ordered [name, value] pairs.
export function formPairs(text) {
  return [...new URLSearchParams(text)];
}

export function cookiePairs(header) {
  if (!header) return [];
  return header
    .split(';')
    .map((c) => c.trim())
    .filter(Boolean)
    .map((c) => {
      const eq = c.indexOf('=');
      return eq < 0 ? [c, ''] : [c.slice(0, eq).trim(), c.slice(eq + 1).trim()];
    });
}

function headerParams(value) {
  // form-data; name="a"; filename="b.jpg" → {'': 'form-data', name: 'a', filename: 'b.jpg'}
  const out = {};
  const re = /\s*([^=;\s]+)(?:=(?:"((?:\\.|[^"\\])*)"|([^;]*)))?\s*(?:;|$)/g;
  let m;
  let first = true;
  while ((m = re.exec(value)) && m[0] !== '') {
    if (first && m[2] === undefined && m[3] === undefined) out[''] = m[1].toLowerCase();
    else out[m[1].toLowerCase()] = m[2] !== undefined ? m[2].replace(/\\(.)/g, '$1') : (m[3] ?? '').trim();
    first = false;
  }
  return out;
}

export function boundaryOf(contentType) {
  const p = headerParams(contentType || '');
  return p[''] === 'multipart/form-data' ? p.boundary || null : null;
}

// Splits a multipart/form-data body into its parts, in order. A body that is
// not well formed raises HttpError 400, as a web server in front of DSM would.
export function multipartParts(body, boundary) {
  const delim = Buffer.from(`--${boundary}`);
  const parts = [];
  let pos = body.indexOf(delim);
  if (pos < 0) throw new HttpError(400, 'Bad Request');
  for (;;) {
    pos += delim.length;
    if (body.subarray(pos, pos + 2).toString() === '--') break;
    if (body.subarray(pos, pos + 2).toString() !== '\r\n') throw new HttpError(400, 'Bad Request');
    pos += 2;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) throw new HttpError(400, 'Bad Request');
    const headers = {};
    for (const line of body.subarray(pos, headEnd).toString('utf8').split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delim]), headEnd + 4);
    if (next < 0) throw new HttpError(400, 'Bad Request');
    const data = body.subarray(headEnd + 4, next);
    const disp = headerParams(headers['content-disposition'] || '');
    if (disp[''] !== 'form-data' || disp.name === undefined) throw new HttpError(400, 'Bad Request');
    let filename = disp.filename;
    if (disp['filename*']) {
      const m = /^UTF-8''(.*)$/i.exec(disp['filename*']);
      if (m) filename = decodeURIComponent(m[1]);
    }
    parts.push({
      name: disp.name,
      filename: filename ?? null,
      contentType: headers['content-type'] ?? null,
      data,
    });
    pos = next + 2;
  }
  return parts;
}

export function sha256(buf) {
  return createHash('sha256').update(buf).digest('hex');
}

export function envelopeOk(data) {
  return data === undefined ? { success: true } : { success: true, data };
}

export function envelopeError(code) {
  return { success: false, error: { code } };
}

// The web server's own error pages, as the NAS's front web server writes them.
export function htmlPage(status, reason) {
  return `<html>\r\n<head><title>${status} ${reason}</title></head>\r\n<body>\r\n<center><h1>${status} ${reason}</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n`;
}

export function sendHtml(res, status, reason) {
  const body = Buffer.from(htmlPage(status, reason));
  res.writeHead(status, { 'Content-Type': 'text/html', 'Content-Length': body.length });
  res.end(body);
}
