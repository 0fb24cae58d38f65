// The editor window's view lives in its own folder.
export { EditorWindow } from "./editor/EditorWindow";
