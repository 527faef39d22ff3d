// What the modal router hands a dialog it draws: the frame's title, width, class and closing.
import type { ModalProps } from '../kit'

/** The frame of a routed dialog; the dialog adds its body and footer. */
export type DialogFrameProps = Omit<ModalProps, 'children' | 'footer'>
