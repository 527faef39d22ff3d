// The cryptography library, evaluated on first use (see lazy-library.ts): evaluating it builds
// its tables (AES, SHA-2 and the others), which cost a fresh worker more than the rest of the
// sandbox together. `CryptoJS` and `require('crypto-js')` are the same value.
import type CryptoJSType from 'crypto-js'
// The library's single-file build, minified by the build (`?minified`, vite.config.ts).
import source from 'crypto-js/crypto-js.js?minified'
import { evaluateCommonJs, lazyLibrary } from './lazy-library'

export const cryptoJs: typeof CryptoJSType = lazyLibrary({}, () => evaluateCommonJs<typeof CryptoJSType>(source))
