// The script sandbox for a test phase: the same worker, with the assertion library's text in its
// own script. Nearly every test phase uses that library (the response assertions are built on
// it) and a spare started for a test phase evaluates it in its warm-up, so these workers get it
// without a load of its own; the others load it from its file on first use, as the other
// libraries are loaded.
import chaiText from 'chai/chai.js?library-text'
import { provideLibrary } from './api/lazy-library'
import './sandbox.worker'

// Before the worker's first turn, on which its warm-up or its phase may first use the library.
provideLibrary('chai', chaiText)
