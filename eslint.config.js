// ESLint over the page, the tests and the benchmarks: the recommended rules
// (they catch unused and undefined names) and one quote style. `make lint`
// runs it; `make test` does too.
import js from '@eslint/js';

const browser = [
  'window', 'document', 'navigator', 'location', 'localStorage', 'performance', 'console',
  'matchMedia', 'getComputedStyle', 'requestAnimationFrame', 'queueMicrotask', 'structuredClone',
  'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval',
  'MutationObserver', 'ResizeObserver', 'DOMParser', 'Node', 'Event', 'CustomEvent', 'HTMLDialogElement',
  'Blob', 'File', 'FileReader', 'Response', 'DecompressionStream', 'TextDecoder', 'TextEncoder',
  'URL', 'URLSearchParams', 'btoa', 'atob', 'crypto', 'fetch', 'innerWidth', 'innerHeight',
  'HTMLSelectElement', 'HTMLOptionElement', 'Option', 'PointerEvent', 'DataTransfer', 'ReadableStream', 'AbortController',
  'AbortSignal',
];
const node = [
  'process', 'Buffer', 'setImmediate', 'clearImmediate', 'console', 'URL', 'TextDecoder', 'TextEncoder',
  'setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'structuredClone', 'performance',
  'queueMicrotask', 'AbortController', 'fetch', 'Blob', 'Response', 'crypto', 'btoa', 'atob',
  'URLSearchParams', 'ReadableStream', 'AbortSignal',
];
const globals = (names) => Object.fromEntries(names.map((name) => [name, 'readonly']));

export default [
  { ignores: ['build/**', 'build-*/**', 'node_modules/**'] },
  js.configs.recommended,
  {
    languageOptions: { ecmaVersion: 2024, sourceType: 'module' },
    rules: {
      quotes: ['error', 'single', { avoidEscape: true, allowTemplateLiterals: true }],
      // A rest sibling is how a record is copied without some of its fields.
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none', ignoreRestSiblings: true }],
      'no-empty': ['error', { allowEmptyCatch: true }],
    },
  },
  { files: ['page/**/*.js'], languageOptions: { globals: globals(browser) } },
  // Written with double quotes, and being changed elsewhere right now (the Keep
  // reader and its import): they take single quotes with their next change, by
  // `npx eslint --fix`, rather than in a merge.
  { files: ['page/keep.js', 'page/backend.js', 'page/demo.js', 'tests/page/keep.test.js'], rules: { quotes: 'off' } },
  // Tests and benchmarks run in Node, and hand functions to the page to run there.
  { files: ['tests/**/*.js', 'bench/**/*.js', 'eslint.config.js'], languageOptions: { globals: globals([...node, ...browser]) } },
];
