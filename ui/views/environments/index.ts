// The environment views: the top-bar menu, the Environments dialog, moving and copying
// variables and environments between scopes.
export { EnvironmentMenu, type EnvironmentMenuProps } from './EnvironmentMenu'
export { EnvironmentsDialog, type EnvironmentsDialogProps } from './EnvironmentsDialog'
export { EnvironmentMoveSelect, type EnvironmentMoveSelectProps } from './EnvironmentMoveSelect'
export { TransferVariablesDialog, useTransferVariables, type TransferVariables, type TransferVariablesDialogProps } from './TransferVariablesDialog'
export { environmentButton } from './menu-label'
export * from './scopes'
