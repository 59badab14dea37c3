// Note Station reads every parameter value as JSON text: a title travels as
// "\"Hello\"", a flag as true. A value that is not JSON, or JSON of the wrong
// type, is an invalid parameter (120); a required one that is absent, 114.
import { codes, fail } from './codes.js';

const TYPES = {
  string: (v) => typeof v === 'string',
  boolean: (v) => typeof v === 'boolean',
  integer: (v) => Number.isInteger(v),
  object: (v) => v !== null && typeof v === 'object' && !Array.isArray(v),
  array: (v) => Array.isArray(v),
};

export class Params {
  // `lookup(name)` gives the raw text of a field, or undefined.
  constructor(lookup) {
    this.lookup = lookup;
  }

  raw(name) {
    return this.lookup(name);
  }

  has(name) {
    return this.lookup(name) !== undefined;
  }

  json(name) {
    const text = this.lookup(name);
    if (text === undefined) return undefined;
    try {
      return JSON.parse(text);
    } catch {
      return fail(codes.invalidParameter, `${name} is not JSON`);
    }
  }

  typed(type, name, required) {
    const v = this.json(name);
    if (v === undefined) return required ? fail(codes.lostParameters, `${name} missing`) : undefined;
    if (!TYPES[type](v)) fail(codes.invalidParameter, `${name} must be ${type}`);
    return v;
  }

  str(name, required = false) { return this.typed('string', name, required); }
  bool(name, required = false) { return this.typed('boolean', name, required); }
  int(name, required = false) { return this.typed('integer', name, required); }
  obj(name, required = false) { return this.typed('object', name, required); }
  arr(name, required = false) { return this.typed('array', name, required); }

  // An id list such as to-dos take: a JSON array of id texts.
  ids(name) {
    const v = this.arr(name, true);
    if (!v.length || !v.every((x) => typeof x === 'string')) fail(codes.invalidParameter, `${name} must hold ids`);
    return v;
  }
}
