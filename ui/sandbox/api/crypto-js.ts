// The cryptography library, evaluated on first use (see lazy-library.ts): evaluating it builds
// its tables (AES, SHA-2 and the others), which cost a fresh worker more than the rest of the
// sandbox together. `CryptoJS` and `require('crypto-js')` are the same value.
import type CryptoJSType from 'crypto-js'
// The library's single-file build, loaded on first use (`?library`, vite.config.ts).
import source from 'crypto-js/crypto-js.js?library'
import { lazyLibrary, libraryLoader } from './lazy-library'

export const cryptoJs: typeof CryptoJSType = lazyLibrary({}, libraryLoader<typeof CryptoJSType>('crypto-js', source))
