// The general utility library, evaluated on first use (see lazy-library.ts); `_` and
// `require('lodash')` are the same value.
import type { LoDashStatic } from 'lodash'
import source from 'lodash/lodash.min.js?library'
import { lazyLibrary, libraryLoader } from './lazy-library'

// A function target, so that the stand-in can be called like the library.
export const lodash: LoDashStatic = lazyLibrary(function lodash() {}, libraryLoader<LoDashStatic>('lodash', source))
