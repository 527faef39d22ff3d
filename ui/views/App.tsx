// The main window's root view lives with the rest of the frame.
export { default } from './shell/App'
