// Both windows' roots, loaded with the entry: the first paint waits for no second script file.
export { default as ConsoleWindowRoot } from './ConsoleWindowRoot'
export { default as MainWindowRoot } from './MainWindowRoot'
