// The environment views: the top-bar menu, moving and copying variables and environments between
// scopes. The Environments dialog is not here: it loads by itself when it first opens.
export { EnvironmentMenu, type EnvironmentMenuProps } from './EnvironmentMenu'
export type { EnvironmentsDialogProps } from './EnvironmentsDialog'
export { EnvironmentMoveSelect, type EnvironmentMoveSelectProps } from './EnvironmentMoveSelect'
export { TransferVariablesDialog, useTransferVariables, type TransferVariables, type TransferVariablesDialogProps } from './TransferVariablesDialog'
export { environmentButton } from './menu-label'
