// Entry of the page that every Dornak window shows.
import "./fonts.css";
import "./style.css";
import { bridge, setBridge, type Bridge } from "./shell/bridge";
import { startPage } from "./page/start";

// A host without a transport module of its own in the page (a browser running the page outside
// the native shell) hands its bridge over on the window before the script runs.
const handed = (window as { dornakBridge?: Bridge }).dornakBridge;
if (handed) setBridge(handed);

startPage(document, bridge());
