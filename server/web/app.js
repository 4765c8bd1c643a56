// The page's one script: send the chosen photo to /v1/read, then outline each
// plate on the photo and list the readings. Nothing is loaded from elsewhere.
"use strict";

const SVG = "http://www.w3.org/2000/svg";
const ACCEPTED = ["image/jpeg", "image/png", "image/bmp"];

const $ = (id) => document.getElementById(id);
let photoUrl = null;
let busy = false;

function show(id, on) { $(id).hidden = !on; }

function setError(text) {
  $("error").textContent = text;
  show("error", Boolean(text));
}

// The type to send: the browser's, else one told by the name.
function typeOf(file) {
  if (ACCEPTED.includes(file.type)) return file.type;
  const name = file.name.toLowerCase();
  if (/\.jpe?g$/.test(name)) return "image/jpeg";
  if (name.endsWith(".png")) return "image/png";
  if (name.endsWith(".bmp")) return "image/bmp";
  return file.type || "application/octet-stream";
}

function clearResults() {
  $("overlay").replaceChildren();
  $("candidates").querySelector("tbody").replaceChildren();
  show("candidates", false);
  show("timing", false);
  setError("");
}

function svgElement(name, attributes) {
  const element = document.createElementNS(SVG, name);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, String(value));
  return element;
}

function drawPlates(answer) {
  const overlay = $("overlay");
  const width = answer.img_width || $("photo").naturalWidth;
  const height = answer.img_height || $("photo").naturalHeight;
  overlay.setAttribute("viewBox", `0 0 ${width} ${height}`);
  const size = Math.max(14, Math.round(width / 45));
  answer.results.forEach((plate, index) => {
    const points = plate.coordinates.map((p) => `${p.x},${p.y}`).join(" ");
    overlay.append(svgElement("polygon", { points, class: "plate-outline", "stroke-width": Math.max(2, size / 6) }));
    const left = Math.min(...plate.coordinates.map((p) => p.x));
    const top = Math.min(...plate.coordinates.map((p) => p.y));
    const bottom = Math.max(...plate.coordinates.map((p) => p.y));
    // Above the plate when there is room, else below it.
    const y = top - size * 1.5 >= 0 ? top - size * 0.4 : Math.min(height - 4, bottom + size * 1.2);
    const text = `${index + 1}: ${plate.plate} (${plate.confidence.toFixed(1)}%)`;
    const label = svgElement("text", { x: left, y, class: "plate-label", "font-size": size });
    label.textContent = text;
    const back = svgElement("rect", {
      x: left - size * 0.2, y: y - size, width: text.length * size * 0.62 + size * 0.4, height: size * 1.3,
      class: "plate-label-back",
    });
    overlay.append(back, label);
  });
}

function listReadings(answer) {
  const body = $("candidates").querySelector("tbody");
  answer.results.forEach((plate, index) => {
    const readings = plate.candidates && plate.candidates.length ? plate.candidates : [plate];
    readings.forEach((reading, rank) => {
      const row = document.createElement("tr");
      if (rank === 0) row.className = "best";
      const cells = [rank === 0 ? String(index + 1) : "", reading.plate, `${reading.confidence.toFixed(1)}%`,
        reading.matches_template ? "yes" : "no"];
      for (const text of cells) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.append(cell);
      }
      body.append(row);
    });
  });
  show("candidates", answer.results.length > 0);
}

function showTiming(answer, roundTripMs) {
  const timing = answer.server_timing || {};
  const parts = [`${roundTripMs.toFixed(0)} ms in all`];
  if (typeof timing.engine_ms === "number") parts.push(`engine ${timing.engine_ms.toFixed(0)} ms`);
  if (typeof timing.queue_ms === "number") parts.push(`waiting ${timing.queue_ms.toFixed(0)} ms`);
  $("timing").textContent = `Read in ${parts.join(", ")}.`;
  show("timing", true);
}

async function read(file) {
  if (busy) return;
  clearResults();
  if (!file) return;
  const type = typeOf(file);
  if (!ACCEPTED.includes(type)) {
    setError(`"${file.name}" is not a JPEG, PNG or BMP picture.`);
    return;
  }
  if (photoUrl) URL.revokeObjectURL(photoUrl);
  photoUrl = URL.createObjectURL(file);
  $("photo").src = photoUrl;
  show("stage", true);

  busy = true;
  $("status").textContent = "Reading…";
  const query = new URLSearchParams({ country: $("country").value, topn: $("topn").value });
  const started = performance.now();
  try {
    const response = await fetch(`v1/read?${query}`, { method: "POST", headers: { "Content-Type": type }, body: file });
    const text = await response.text();
    let answer = null;
    try { answer = JSON.parse(text); } catch (e) { answer = null; }
    if (!response.ok) {
      const reason = answer && answer.error ? answer.error : (text.trim() || response.statusText);
      setError(`The server could not read this photo (${response.status}): ${reason}`);
      $("status").textContent = "";
      return;
    }
    if (!answer || !Array.isArray(answer.results)) {
      setError("The server's answer could not be understood.");
      $("status").textContent = "";
      return;
    }
    drawPlates(answer);
    listReadings(answer);
    showTiming(answer, performance.now() - started);
    const count = answer.results.length;
    $("status").textContent = count === 0 ? "No plate found in this photo." :
      `${count} plate${count > 1 ? "s" : ""} found: ${answer.results.map((p) => p.plate).join(", ")}`;
  } catch (e) {
    setError(`The server could not be reached: ${e.message}`);
    $("status").textContent = "";
  } finally {
    busy = false;
  }
}

function setUp() {
  const drop = $("drop");
  $("file").addEventListener("change", () => read($("file").files[0]));
  for (const name of ["dragenter", "dragover"]) {
    drop.addEventListener(name, (event) => { event.preventDefault(); drop.classList.add("over"); });
  }
  for (const name of ["dragleave", "drop"]) {
    drop.addEventListener(name, () => drop.classList.remove("over"));
  }
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    const file = event.dataTransfer.files[0];
    if (file) read(file);
  });
  // Dropping beside the zone must not navigate away from the page.
  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", (event) => event.preventDefault());
}

setUp();
