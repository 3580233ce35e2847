// The view's page: plain HTML, CSS and a little script, served from the binary so the view needs no
// files beside it and no build step. The page reads its token from its own address and passes it
// on with every request.
namespace devsim::view {

// A const pointer at namespace scope has internal linkage unless an earlier declaration says
// otherwise. This extern line comes before the definition so that the name is visible to the
// linker, where view_server.cpp's own extern declaration of the same name finds it for the "/"
// route. Without it that reference would stay unresolved. The two declarations must keep the same
// type and namespace, since no shared header compares them.
extern const char* const k_page_html;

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
  #tools { display: flex; flex-wrap: wrap; gap: 8px; align-items: center; margin: 0 0 12px; }
  #tools button, #faults button, #hardware button.small { padding: 5px 10px; border-radius: 6px; border: 1px solid #555;
    background: #3a3d44; color: inherit; cursor: pointer; font-size: 13px; }
  #tools button:disabled { opacity: 0.5; cursor: default; }
  #script-record.on { background: #b33; }
  #tools input, #faults input, #hardware input[type=text] { background: #1e1f22; color: inherit; border: 1px solid #555;
    border-radius: 4px; padding: 4px; font-size: 13px; }
  #tools .sep { width: 1px; height: 22px; background: #555; margin: 0 4px; }
  #drop { display: none; position: fixed; inset: 0; background: rgba(40, 90, 160, 0.35); border: 4px dashed #7ab;
          align-items: center; justify-content: center; font-size: 24px; z-index: 10; pointer-events: none; }
  body.dragging #drop { display: flex; }
  #upload { font-size: 12px; color: #ccc; min-height: 1.4em; }
  #console { height: 130px; overflow: auto; background: #111; padding: 8px; margin: 0 0 12px;
             font: 12px/1.35 monospace; white-space: pre-wrap; word-break: break-all; }
  #faults { border-collapse: collapse; font-size: 12px; margin-top: 6px; }
  #faults td, #faults th { border-bottom: 1px solid #444; padding: 3px 6px; text-align: left; }
  kbd { border: 1px solid #777; border-radius: 3px; padding: 0 4px; font-size: 12px; }
</style>
</head>
<body>
<h1>devsim view <span id="link">connecting</span></h1>
<div id="tools">
  <button id="boot" title="devsim boot">Boot</button>
  <button id="cut" title="devsim cut-power: every program ends at once">Cut power</button>
  <span class="sep"></span>
  <button id="screenshot" title="the screen as a PNG file">Screenshot</button>
  <button id="record" title="devsim record: every picture a video layer shows, as a zip">Record</button>
  <input id="record-seconds" type="number" min="1" max="10" value="3" style="width:3.5em"> s
  <span class="sep"></span>
  <button id="script-record" title="write what is done on this page as a devsim script">&#9679; Record session</button>
  <button id="script-download" title="the recorded session as a shell script">Download script</button>
  <span id="script-state"></span>
  <span class="sep"></span>
  <label title="where a dropped file goes that is neither a firmware package nor a video clip">Other files to
    <input id="folder" type="text" value="\NAND\" size="14"></label>
  <input id="file" type="file" multiple title="or drop files anywhere on the page">
</div>
<div id="upload">Drop a firmware package, a video clip or any file on the page.</div>
<div id="drop">Drop to put it on the device</div>
<div id="top">
  <div id="frame"><img id="screen" alt="the device's screen" draggable="false"><div id="off">The device is off</div></div>
  <div id="hardware">
    <div>Power: <span id="power">?</span></div>
    <button id="powerkey" title="held while the mouse button is down, or while the key P is">Power key (hold, or hold <kbd>P</kbd>)</button>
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
    <h2>Fault points</h2>
    <div><input id="fault-point" type="text" placeholder="read:\NAND\TAVRO_Q8_FW.bin" size="24"></div>
    <div>nth <input id="fault-nth" type="number" min="1" value="1" style="width:4em">
         count <input id="fault-count" type="number" min="0" value="1" style="width:4em">
         <label style="display:inline">cut <input id="fault-cut" type="checkbox"></label>
         <button id="fault-add" class="small">Add</button></div>
    <table id="faults"><thead><tr><th>id</th><th>point</th><th>nth</th><th>count</th><th>seen</th><th>fired</th><th></th></tr></thead><tbody></tbody></table>
  </div>
</div>
<h2 style="margin-top:14px">Console (what was done here, and what it printed)</h2>
<pre id="console"></pre>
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
let view = { upload_limit: 512 * 1024 * 1024, chunk: 1024 * 1024, recording: false };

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
  const faultRows = (state.faults || []).map((fault) => {
    const row = document.createElement("tr");
    for (const text of [fault.id, fault.point + (fault.cut ? " (cut)" : ""), fault.nth, fault.count, fault.seen, fault.fired]) {
      const cell = document.createElement("td");
      cell.textContent = String(text);
      row.appendChild(cell);
    }
    const cell = document.createElement("td");
    const remove = document.createElement("button");
    remove.textContent = "Remove";
    remove.addEventListener("click", () => post("/fault/remove", { id: fault.id }));
    cell.appendChild(remove);
    row.appendChild(cell);
    return row;
  });
  $("faults").tBodies[0].replaceChildren(...faultRows);
  if (state.view) {
    view = state.view;
    const consoleLog = $("console");
    const consoleAtEnd = consoleLog.scrollTop + consoleLog.clientHeight >= consoleLog.scrollHeight - 4;
    consoleLog.textContent = view.console.join("\n");
    if (consoleAtEnd) consoleLog.scrollTop = consoleLog.scrollHeight;
    $("script-record").classList.toggle("on", view.recording);
    $("script-record").textContent = view.recording ? "\u25a0 Stop recording" : "\u25cf Record session";
    $("script-state").textContent = view.recording ? view.actions + " actions so far" : (view.actions ? view.actions + " actions recorded" : "");
  }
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

// The hardware keys on the host's keyboard: P holds the power key (not while typing in a field).
const keys = { p: "powerkey", P: "powerkey" };
const keysDown = new Set();
addEventListener("keydown", (event) => {
  const name = keys[event.key];
  if (!name || event.repeat || event.ctrlKey || event.altKey || event.metaKey || ["INPUT", "SELECT"].includes(document.activeElement.tagName)) return;
  event.preventDefault();
  keysDown.add(name);
  powerKey.classList.add("held");
  post("/set", { name, value: "on" });
});
addEventListener("keyup", (event) => {
  const name = keys[event.key];
  if (!name || !keysDown.delete(name)) return;
  powerKey.classList.remove("held");
  post("/set", { name, value: "off" });
});
addEventListener("blur", () => {
  for (const name of keysDown) post("/set", { name, value: "off" });
  keysDown.clear();
});

// Downloads: what the view answered, saved under a name.
function save(blob, name) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}
const stamp = () => new Date().toISOString().replace(/[-:]/g, "").replace("T", "-").slice(0, 15);
async function button(id, path, fields) {
  $(id).disabled = true;
  try { await post(path, fields || {}); } finally { $(id).disabled = false; }
}
$("boot").addEventListener("click", () => button("boot", "/boot"));
$("cut").addEventListener("click", () => button("cut", "/cut-power"));
$("screenshot").addEventListener("click", async () => {
  const response = await fetch(withToken("/screen.png"));
  if (response.ok) save(await response.blob(), "screen-" + stamp() + ".png");
});
$("record").addEventListener("click", async () => {
  const seconds = $("record-seconds").value;
  $("record").disabled = true;
  $("record").textContent = "Recording " + seconds + " s\u2026";
  try {
    const response = await fetch(withToken("/record"), { method: "POST", body: new URLSearchParams({ seconds }) });
    if (response.ok) save(await response.blob(), "recording-" + stamp() + ".zip");
    else $("message").textContent = await response.text();
  } finally {
    $("record").disabled = false;
    $("record").textContent = "Record";
  }
});
$("script-record").addEventListener("click", () => post(view.recording ? "/script/stop" : "/script/start", {}));
$("script-download").addEventListener("click", async () => {
  const response = await fetch(withToken("/script.sh"));
  if (response.ok) save(await response.blob(), "devsim-session.sh");
});
$("fault-add").addEventListener("click", () => post("/fault/add", { point: $("fault-point").value, nth: $("fault-nth").value,
  count: $("fault-count").value, cut: $("fault-cut").checked ? "on" : "off" }));

// Files dropped on the page go to the device a chunk at a time, one file after another.
let uploads = Promise.resolve();
async function upload(file) {
  const say = (text) => { $("upload").textContent = text; };
  if (file.size > view.upload_limit) {
    say(file.name + " is larger than the view takes (" + view.upload_limit + " bytes; devsim view --upload-limit)");
    return;
  }
  const send = (path, blob) => fetch(withToken(path), { method: "POST", body: blob, headers: { "Content-Type": "application/octet-stream" } });
  let response = await send("/upload?" + new URLSearchParams({ name: file.name, size: file.size, folder: $("folder").value }),
                            file.slice(0, view.chunk));
  if (!response.ok) { say(file.name + ": " + (await response.text())); return; }
  let answer = await response.json();
  const target = answer.path, kind = answer.kind, id = answer.id;
  while (!answer.done) {
    say(file.name + " \u2192 " + target + " (" + kind + "): " + Math.floor(100 * answer.written / file.size) + " %");
    response = await send("/upload/chunk?" + new URLSearchParams({ id, offset: answer.written }),
                          file.slice(answer.written, answer.written + view.chunk));
    if (!response.ok) { say(file.name + ": " + (await response.text())); return; }
    answer = await response.json();
  }
  say(file.name + " \u2192 " + target + " (" + kind + "): done");
}
function take(files) {
  for (const file of files) uploads = uploads.then(() => upload(file)).catch(() => { $("upload").textContent = "the view has ended"; });
}
let dragDepth = 0;
addEventListener("dragenter", (event) => { event.preventDefault(); dragDepth++; document.body.classList.add("dragging"); });
addEventListener("dragleave", () => { if (--dragDepth <= 0) { dragDepth = 0; document.body.classList.remove("dragging"); } });
addEventListener("dragover", (event) => event.preventDefault());
addEventListener("drop", (event) => {
  event.preventDefault();
  dragDepth = 0;
  document.body.classList.remove("dragging");
  take(event.dataTransfer.files);
});
$("file").addEventListener("change", (event) => { take(event.target.files); event.target.value = ""; });
</script>
</body>
</html>
)PAGE";

} // namespace devsim::view
