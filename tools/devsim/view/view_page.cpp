// The view's page: plain HTML, CSS and a little script, served from the binary so the view needs no
// files beside it and no build step. The page reads its token from its own address and passes it
// on with every request.
namespace devsim::view {

// Holds the whole web page of the view as one string. Its script listens to one event stream:
// "screen" events carry a version number that triggers an image fetch, and "state" events carry
// JSON that redraws settings, log and programs. Input goes the other way as POSTs to /pointer and
// /set, chained on one promise so they arrive in order. The token from the page's address is added
// to each of these requests. The extern declaration is needed because a const at namespace scope
// is otherwise local to its source file.
extern const char* const k_page_html;

// The raw string ends at the first )PAGE" so the page must not contain that sequence. `wanted` is
// the newest version announced and `shown` the last one displayed: if 5, 6 and 7 are announced
// while 4 loads, only 7 is fetched next. Mouse positions are scaled to 800 by 480 and clamped, so
// a release right of the image gives x 799. Pointer capture delivers that release even outside the
// element. Program paths and log lines go in through textContent, so markup in them shows as plain
// text. The log scrolls along only if it was already at its end.
const char* const k_page_html = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>devsim view</title>
<style>
  body { font: 14px/1.4 sans-serif; margin: 16px; background: #2b2d31; color: #e8e8e8; }
  h1 { font-size: 16px; margin: 0 0 12px; font-weight: normal; }
  #top { display: flex; gap: 20px; align-items: flex-start; }
  #frame { position: relative; width: 800px; height: 480px; background: #000; border: 12px solid #111;
           border-radius: 14px; flex: none; }
  #screen { display: block; width: 800px; height: 480px; cursor: crosshair; touch-action: none;
            user-select: none; -webkit-user-drag: none; }
  #frame.off #screen { opacity: 0.12; }
  #off { display: none; position: absolute; inset: 0; align-items: center; justify-content: center;
         color: #888; font-size: 20px; pointer-events: none; }
  #frame.off #off { display: flex; }
  #hardware { min-width: 220px; display: flex; flex-direction: column; gap: 10px; }
  #hardware label { display: flex; justify-content: space-between; gap: 10px; align-items: center; }
  #powerkey { padding: 10px; font-size: 14px; border-radius: 8px; border: 1px solid #555;
              background: #3a3d44; color: inherit; cursor: pointer; }
  #powerkey.held { background: #b33; }
  #power { font-weight: bold; }
  #power.on { color: #7c7; }
  #power.off { color: #e66; }
  #link { font-size: 12px; color: #aaa; }
  #bottom { display: flex; gap: 20px; margin-top: 16px; }
  #log { flex: 1; height: 260px; overflow: auto; background: #111; padding: 8px; margin: 0;
         font: 12px/1.35 monospace; white-space: pre-wrap; word-break: break-all; }
  #programs { width: 420px; border-collapse: collapse; font-size: 12px; align-self: flex-start; }
  #programs td, #programs th { border-bottom: 1px solid #444; padding: 3px 6px; text-align: left; }
  h2 { font-size: 13px; margin: 0 0 6px; font-weight: normal; color: #aaa; }
</style>
</head>
<body>
<h1>devsim view <span id="link">connecting</span></h1>
<div id="top">
  <div id="frame"><img id="screen" alt="the device's screen" draggable="false"><div id="off">The device is off</div></div>
  <div id="hardware">
    <div>Power: <span id="power">?</span></div>
    <button id="powerkey" title="held while the mouse button is down">Power key (hold)</button>
    <label>AC adapter <input type="checkbox" id="ac"></label>
    <label>USB cable <input type="checkbox" id="cable"></label>
    <label>Memory card <input type="checkbox" id="sd"></label>
    <label>USB client <select id="usb-client"></select></label>
    <label>Language <select id="lang">
      <option value="0x0409">English</option><option value="0x0407">German</option>
      <option value="0x040d">Hebrew</option><option value="0x0411">Japanese</option>
      <option value="0x0412">Korean</option><option value="0x0419">Russian</option>
    </select></label>
    <div id="message"></div>
  </div>
</div>
<div id="bottom">
  <div style="flex:1"><h2>Debug output (last lines)</h2><pre id="log"></pre></div>
  <div><h2>Running programs</h2><table id="programs"><thead><tr><th>id</th><th>program</th><th>command line</th></tr></thead><tbody></tbody></table></div>
</div>
<script>
"use strict";
const token = new URLSearchParams(location.search).get("token") || "";
const withToken = (path) => path + (path.includes("?") ? "&" : "?") + "token=" + encodeURIComponent(token);
const $ = (id) => document.getElementById(id);
const screenImage = $("screen");
const width = 800, height = 480;

// Requests go out one after another, so a release never overtakes its press.
let queue = Promise.resolve();
function post(path, fields) {
  queue = queue.then(async () => {
    try {
      const response = await fetch(withToken(path), { method: "POST", body: new URLSearchParams(fields) });
      $("message").textContent = response.ok ? "" : (await response.text());
    } catch (error) {
      $("message").textContent = "the view has ended";
    }
  });
  return queue;
}

// The screen: the newest version is fetched once the one on its way has arrived, so a slow viewer
// skips pictures instead of queueing them.
let wanted = 0, shown = 0, loading = false;
async function loadScreen() {
  if (loading || wanted <= shown) return;
  loading = true;
  const version = wanted;
  try {
    const response = await fetch(withToken("/screen.png?v=" + version));
    if (response.ok) {
      const url = URL.createObjectURL(await response.blob());
      const old = screenImage.src;
      screenImage.src = url;
      await screenImage.decode().catch(() => {});
      if (old.startsWith("blob:")) URL.revokeObjectURL(old);
      shown = version;
      screenImage.dataset.version = String(version);
    }
  } finally {
    loading = false;
  }
  if (wanted > shown) setTimeout(loadScreen, 0);
}

function showState(state) {
  const settings = state.settings;
  const power = $("power");
  power.textContent = settings.power;
  power.className = settings.power === "on" ? "on" : "off";
  $("frame").classList.toggle("off", settings.power !== "on");
  for (const name of ["ac", "cable", "sd"]) $(name).checked = settings[name] === "on";
  $("powerkey").classList.toggle("held", settings.powerkey === "on");
  const clients = settings["usb-clients"] === "none" ? [] : settings["usb-clients"].split(",");
  const select = $("usb-client");
  if (select.dataset.list !== settings["usb-clients"]) {
    select.replaceChildren(...clients.map((name) => new Option(name, name)));
    select.dataset.list = settings["usb-clients"];
  }
  select.value = settings["usb-client"];
  const lang = $("lang");
  if (![...lang.options].some((option) => option.value === settings.lang)) lang.add(new Option(settings.lang, settings.lang));
  lang.value = settings.lang;
  const log = $("log");
  const atEnd = log.scrollTop + log.clientHeight >= log.scrollHeight - 4;
  log.textContent = state.log.join("\n");
  if (atEnd) log.scrollTop = log.scrollHeight;
  const rows = state.programs.map((program) => {
    const row = document.createElement("tr");
    for (const text of [String(program.id), program.path, program.command_line]) {
      const cell = document.createElement("td");
      cell.textContent = text;
      row.appendChild(cell);
    }
    return row;
  });
  $("programs").tBodies[0].replaceChildren(...rows);
  document.body.dataset.state = JSON.stringify(settings);
}

const events = new EventSource(withToken("/events"));
events.onopen = () => { $("link").textContent = "live"; };
events.onerror = () => { $("link").textContent = "reconnecting"; };
events.addEventListener("screen", (event) => { wanted = Math.max(wanted, Number(event.data)); loadScreen(); });
events.addEventListener("state", (event) => showState(JSON.parse(event.data)));

// The mouse is the finger: press where the button goes down, release where it comes up (kept to
// the screen's edge when the mouse left it meanwhile).
function point(event) {
  const box = screenImage.getBoundingClientRect();
  const clamp = (value, limit) => Math.min(limit - 1, Math.max(0, Math.floor(value)));
  return { x: clamp((event.clientX - box.left) * width / box.width, width),
           y: clamp((event.clientY - box.top) * height / box.height, height) };
}
let pressed = false;
screenImage.addEventListener("pointerdown", (event) => {
  if (event.button !== 0) return;
  event.preventDefault();
  screenImage.setPointerCapture(event.pointerId);
  pressed = true;
  const at = point(event);
  post("/pointer", { action: "press", x: at.x, y: at.y });
});
function lift(event) {
  if (!pressed) return;
  pressed = false;
  const at = point(event);
  post("/pointer", { action: "release", x: at.x, y: at.y });
}
screenImage.addEventListener("pointerup", lift);
screenImage.addEventListener("pointercancel", lift);

// The power key is down while the mouse button is held on it.
const powerKey = $("powerkey");
let keyHeld = false;
powerKey.addEventListener("pointerdown", (event) => {
  powerKey.setPointerCapture(event.pointerId);
  keyHeld = true;
  powerKey.classList.add("held");
  post("/set", { name: "powerkey", value: "on" });
});
function releaseKey() {
  if (!keyHeld) return;
  keyHeld = false;
  powerKey.classList.remove("held");
  post("/set", { name: "powerkey", value: "off" });
}
powerKey.addEventListener("pointerup", releaseKey);
powerKey.addEventListener("pointercancel", releaseKey);
// A page closed while the key is held lets go of it.
addEventListener("pagehide", () => {
  if (keyHeld) navigator.sendBeacon(withToken("/set"), new URLSearchParams({ name: "powerkey", value: "off" }));
});

for (const name of ["ac", "cable", "sd"])
  $(name).addEventListener("change", (event) => post("/set", { name, value: event.target.checked ? "on" : "off" }));
for (const name of ["usb-client", "lang"])
  $(name).addEventListener("change", (event) => post("/set", { name, value: event.target.value }));
</script>
</body>
</html>
)PAGE";

} // namespace devsim::view
