// Both windows' roots in one chunk: the main window then loads two script files at start, not a
// third one for the code it shares with the console window's root.
export { default as ConsoleWindowRoot } from './ConsoleWindowRoot'
export { default as MainWindowRoot } from './MainWindowRoot'
