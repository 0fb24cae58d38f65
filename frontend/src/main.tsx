// Entry of the page that every Dornak window shows.
import "./fonts.css";
import "./style.css";
import { bridge } from "./shell/bridge";
import { startPage } from "./start";

startPage(document, bridge());
