// Throw-away certificates made with the real openssl binary, so the TLS the
// host meets is the same kind of thing a NAS or a relay serves: a self-signed
// leaf for a directly addressed NAS, or a private CA plus leaves for the
// QuickConnect lookup server and its relays (tests hand the CA to the host as
// its trust store). EC keys keep generation fast.
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

export async function tempDir(prefix = 'fakenas-') {
  return mkdtemp(join(tmpdir(), prefix));
}

export async function removeDir(dir) {
  if (dir) await rm(dir, { recursive: true, force: true });
}

function altNames(names) {
  return names
    .map((n) => (/^[0-9.]+$/.test(n) || n.includes(':') ? `IP:${n}` : `DNS:${n}`))
    .join(',');
}

async function loaded(certPath, keyPath) {
  return { certPath, keyPath, cert: await readFile(certPath), key: await readFile(keyPath) };
}

// A self-signed server certificate, as a NAS out of the box has.
export async function selfSigned(dir, names = ['localhost', '127.0.0.1', '::1'], cn = 'Synology') {
  const certPath = join(dir, 'nas-cert.pem');
  const keyPath = join(dir, 'nas-key.pem');
  await run('openssl', [
    'req', '-x509', ...KEY, '-keyout', keyPath, '-out', certPath, '-days', '2',
    '-subj', `/CN=${cn}`, '-addext', `subjectAltName=${altNames(names)}`,
  ]);
  return loaded(certPath, keyPath);
}

export async function makeCa(dir, cn = 'Fake QuickConnect CA') {
  const certPath = join(dir, 'ca-cert.pem');
  const keyPath = join(dir, 'ca-key.pem');
  await run('openssl', [
    'req', '-x509', ...KEY, '-keyout', keyPath, '-out', certPath, '-days', '2', '-subj', `/CN=${cn}`,
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
  ]);
  return loaded(certPath, keyPath);
}

let serial = 0;

// A server certificate for the given names, signed by `ca`.
export async function signedLeaf(dir, ca, names) {
  const tag = `leaf${++serial}`;
  const keyPath = join(dir, `${tag}-key.pem`);
  const csrPath = join(dir, `${tag}.csr`);
  const certPath = join(dir, `${tag}-cert.pem`);
  const extPath = join(dir, `${tag}.ext`);
  await run('openssl', ['req', '-new', ...KEY, '-keyout', keyPath, '-out', csrPath, '-subj', `/CN=${names[0]}`]);
  await writeFile(extPath, [
    'basicConstraints=critical,CA:FALSE',
    'keyUsage=critical,digitalSignature,keyEncipherment',
    'extendedKeyUsage=serverAuth',
    `subjectAltName=${altNames(names)}`,
    '',
  ].join('\n'));
  await run('openssl', [
    'x509', '-req', '-in', csrPath, '-CA', ca.certPath, '-CAkey', ca.keyPath,
    '-set_serial', String(Date.now() * 1000 + serial), '-days', '2', '-out', certPath, '-extfile', extPath,
  ]);
  return loaded(certPath, keyPath);
}
