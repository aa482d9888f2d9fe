// The case as a form built from the program's own key tables (/api/schema).
// An edit of a field changes that value's text in the TOML alone, at the
// bytes the last check found it at: a new key adds one line to its table, a
// cleared one removes its line, and every comment, unit and key order of
// the text stays as the engineer wrote it.
import { $, el, api, caseStore, splice, slice, bytesOf, caseChanged, onCaseChange, unitsOf, unitIn } from "./store.js";

const form = { places: new Map(), shape: null, seq: 0, timer: null, onChecked: [] };

// ---------------------------------------------------------------- the schema

function tableSpec(name) { return caseStore.schema.tables.find((t) => t.table === name); }
function keySpec(table, key) { return (tableSpec(table) || { keys: [] }).keys.find((k) => k.key === key); }

// The keys of the placed state, of which a soil gives exactly one.
function placedKeys() { return tableSpec("soil").keys.filter((k) => k.one_of === "placed").map((k) => k.key); }

export function fieldId(table, key, index) {
  return "f-" + (table || "top-level") + (index ? "-" + index : "") + "-" + key;
}
function place(table, index, key) { return (table || "") + "|" + (index || 0) + "|" + (key || ""); }

// ---------------------------------------------------------------- the text

function spanOf(table, index, key) {
  return caseStore.keys.find((k) => k.table === table && (k.index || 0) === (index || 0) && k.key === key);
}
function headerOf(table, index) {
  return caseStore.tables.find((t) => t.table === table && (t.index || 0) === (index || 0));
}
function itemsOf(table) { return caseStore.tables.filter((t) => t.table === table && t.index).length; }

// A value as the field shows it: a text without its quotes.
function shown(span) {
  const raw = slice(span.value[0], span.value[1]);
  if (raw.startsWith('"')) try { return JSON.parse(raw); } catch (e) { return raw; }
  if (raw.startsWith("'") && raw.endsWith("'")) return raw.slice(1, -1);
  return raw;
}

const TOML_NUMBER = /^[-+]?(0|[1-9](_?\d)*)(\.\d(_?\d)*)?([eE][-+]?\d(_?\d)*)?$|^[-+]?(inf|nan)$/;

// The TOML of a typed value: a number as it is, a value with its unit
// ("4 mm/day") or a text in quotes, a list in brackets.
function literal(spec, typed) {
  const t = typed.trim();
  if (!spec || spec.kind === "number") return TOML_NUMBER.test(t) ? t : JSON.stringify(t);
  if (spec.kind === "times" || spec.kind === "pairs") return t.startsWith("[") ? t : "[" + t + "]";
  return JSON.stringify(t);
}

function lineStart(b) {
  const bytes = bytesOf(caseStore.text);
  while (b > 0 && bytes[b - 1] !== 10) b--;
  return b;
}
// The byte after the end of the line holding b (after its newline).
function lineEnd(b) {
  const bytes = bytesOf(caseStore.text);
  while (b < bytes.length && bytes[b] !== 10) b++;
  return b < bytes.length ? b + 1 : b;
}
function textEnd() { return bytesOf(caseStore.text).length; }

// Inserts "key = value" as a line of its own at byte `at`.
function insertLine(at, key, lit, table, index) {
  const end = textEnd();
  const lead = at === end && end > 0 && !caseStore.text.endsWith("\n") ? "\n" : "";
  splice(at, at, lead + key + " = " + lit + "\n");
  const from = at + bytesOf(lead).length;
  caseStore.keys.push({ table, index: index || null, key, key_at: from,
    value: [from + bytesOf(key + " = ").length, from + bytesOf(key + " = " + lit).length] });
}

function addKey(table, index, key, lit) {
  const mine = caseStore.keys.filter((k) => k.table === table && (k.index || 0) === (index || 0));
  if (mine.length) return insertLine(lineEnd(Math.max(...mine.map((k) => k.value[1])) - 1), key, lit, table, index);
  if (table === "") {
    const first = caseStore.tables[0];
    return insertLine(first ? lineStart(first.header[0]) : textEnd(), key, lit, table, index);
  }
  const h = headerOf(table, index);
  if (h) return insertLine(lineEnd(h.header[1] - 1), key, lit, table, index);
  // A table the text has not: at its end.
  const end = textEnd();
  const head = (caseStore.text === "" ? "" : caseStore.text.endsWith("\n") ? "\n" : "\n\n") + "[" + table + "]\n";
  splice(end, end, head);
  const at = end + bytesOf(head).length;
  caseStore.tables.push({ table, index: null, header: [at - bytesOf("[" + table + "]\n").length, at - 1] });
  insertLine(at, key, lit, table, index);
}

function removeKey(span) {
  const start = lineStart(span.key_at);
  const alone = /^[ \t]*$/.test(slice(start, span.key_at));
  if (alone) splice(start, lineEnd(span.value[1]), "");
  else splice(span.key_at, span.value[1], "");
  caseStore.keys = caseStore.keys.filter((k) => k !== span);
}

function setKey(table, index, key, typed) {
  // The text was typed into since the last check: where its keys stand is
  // known again once the check answers, and the field then shows the text.
  if (form.stale) return;
  const span = spanOf(table, index, key);
  if (typed.trim() === "") {
    if (!span) return;
    removeKey(span);
  } else if (span) {
    const lit = literal(keySpec(table, key), typed);
    if (lit === slice(span.value[0], span.value[1])) return;
    splice(span.value[0], span.value[1], lit);
  } else {
    addKey(table, index, key, literal(keySpec(table, key), typed));
  }
  edited();
}

// The placed state given by another of its keys: the key's name changes,
// its value and comment stay.
function renameKey(span, key) {
  if (form.stale) return;
  splice(span.key_at, span.key_at + bytesOf(span.key).length, key);
  span.key = key;
  edited();
}

function addItem(table) {
  if (form.stale) return;
  const end = textEnd();
  const head = (caseStore.text === "" ? "" : caseStore.text.endsWith("\n") ? "\n" : "\n\n") + "[[" + table + "]]\n";
  splice(end, end, head);
  const at = end + bytesOf(head).length;
  caseStore.tables.push({ table, index: itemsOf(table) + 1, header: [at - bytesOf("[[" + table + "]]\n").length, at - 1] });
  edited();
}

// An item from its header to the next header.
function removeItem(table, index) {
  if (form.stale) return;
  const h = headerOf(table, index);
  if (!h) return;
  const next = caseStore.tables.filter((t) => t.header[0] > h.header[0]).map((t) => t.header[0]);
  let from = lineStart(h.header[0]);
  const to = next.length ? lineStart(Math.min(...next)) : textEnd();
  // The blank line that parted it from what went before goes with it.
  if (from >= 2 && slice(from - 2, from) === "\n\n") from -= 1;
  splice(from, to, "");
  caseStore.keys = caseStore.keys.filter((k) => !(k.key_at >= from && k.key_at < to));
  caseStore.tables = caseStore.tables.filter((t) => t !== h);
  for (const t of caseStore.tables) if (t.table === table && t.index > index) t.index--;
  for (const k of caseStore.keys) if (k.table === table && k.index > index) k.index--;
  edited();
}

function edited() {
  caseChanged("form");
  render();
  scheduleCheck();
}

// ---------------------------------------------------------------- the form

function unitText(formula) { return unitIn(formula, unitsOf(valueOf("", 0, "units"))); }
function valueOf(table, index, key) { const s = spanOf(table, index, key); return s ? shown(s) : ""; }

function hint(spec) {
  const parts = [spec.meaning];
  // A run of the server reads its case as the case.toml of its own folder.
  if (spec.key === "from") parts.push("from this run's own folder: ../run-0001");
  if (spec.range) parts.push(spec.range);
  if (spec.default !== null && spec.default !== undefined) parts.push("default " + spec.default);
  if (spec.only) parts.push("with " + spec.only.replace("=", " = "));
  if (spec.dimension) parts.push("a unit may be typed with it");
  return parts.join("; ");
}

function control(table, index, spec) {
  const id = fieldId(table, spec.key, index);
  const value = valueOf(table, index, spec.key);
  const change = (e) => setKey(table, index, spec.key, e.target.value);
  const at = place(table, index, spec.key);
  if (spec.kind === "choice")
    return el("select", { id, name: id, "data-place": at, onchange: change }, el("option", { value: "" }, "—"),
      spec.values.map((v) => el("option", { value: v, selected: v === value }, v)));
  return el("input", { id, name: id, value, spellcheck: "false", "data-place": at, oninput: change, onchange: change,
    placeholder: spec.dimension ? "e.g. 4 " + (unitText(spec.unit) || "unit") : undefined });
}

function row(table, index, spec) {
  const box = el("div", { class: "field", "data-field": fieldId(table, spec.key, index) },
    el("label", { for: fieldId(table, spec.key, index) }, spec.key), control(table, index, spec),
    el("span", { class: "unit", "data-unit": spec.unit }, unitText(spec.unit)),
    el("span", { class: "hint" }, hint(spec)));
  form.places.set(place(table, index, spec.key), box);
  return box;
}

// The placed state: which of its keys, and its value. The key chosen stays
// while its value is cleared and typed anew.
function placedKey() {
  const keys = placedKeys();
  const given = keys.find((k) => spanOf("soil", 0, k));
  if (given) form.placedChoice = given;
  return form.placedChoice || keys[0];
}

function placedRow() {
  const keys = placedKeys(), chosen = placedKey(), spec = keySpec("soil", chosen);
  const select = el("select", { id: "f-soil-placed", onchange: (e) => {
    const span = spanOf("soil", 0, chosen);
    form.placedChoice = e.target.value;
    if (span) renameKey(span, e.target.value);
    else render(true);
  } }, keys.map((k) => el("option", { value: k, selected: k === chosen }, k)));
  const set = (e) => setKey("soil", 0, chosen, e.target.value);
  const box = el("div", { class: "field placed", "data-field": "f-soil-placed" },
    el("label", { for: "f-soil-placed-value" }, "placed state"), select,
    el("input", { id: "f-soil-placed-value", value: valueOf("soil", 0, chosen), spellcheck: "false",
      "data-place": place("soil", 0, chosen), oninput: set, onchange: set }),
    el("span", { class: "unit", "data-unit": spec.unit }, unitText(spec.unit)),
    el("span", { class: "hint" }, "exactly one of " + keys.join(", ") + ": " + hint(spec)));
  for (const k of keys) form.places.set(place("soil", 0, k), box);
  return box;
}

// What decides the form's build: its items, their kinds, the placed key.
function shape() {
  const lists = caseStore.schema.tables.filter((t) => t.list).map((t) => {
    const n = itemsOf(t.table);
    return [t.table, n, Array.from({ length: n }, (_, i) => valueOf(t.table, i + 1, "kind"))];
  });
  return JSON.stringify([lists, placedKey(),
    caseStore.keys.length === 0 && caseStore.text.trim() !== ""]);
}

function item(t, index) {
  const kind = valueOf(t.table, index, "kind");
  const keys = t.keys.filter((k) => !k.only || !k.only.startsWith("kind=") || !kind || k.only === "kind=" + kind);
  const word = t.table === "phase" ? "phase" : "stage";
  const box = el("div", { class: "stage", "data-item": t.table + "-" + index },
    el("div", { class: "muted" }, word + " " + index + " ",
      el("button", { type: "button", class: "remove", onclick: () => removeItem(t.table, index) }, "remove")),
    keys.map((k) => row(t.table, index, k)));
  form.places.set(place(t.table, index, ""), box);
  return box;
}

function fieldset(t) {
  const fs = el("fieldset", { "data-table": t.table || "top-level" }, el("legend", {}, t.title));
  form.places.set(place(t.table, 0, ""), fs);
  if (t.table === "filling.stage") form.places.set(place("filling", 0, ""), fs);
  if (t.list) {
    const n = itemsOf(t.table);
    for (let i = 1; i <= n; i++) fs.append(item(t, i));
    const word = t.table === "phase" ? "phase" : "stage";
    fs.append(el("button", { type: "button", id: "add-" + word, onclick: () => addItem(t.table) }, "add a " + word));
    return fs;
  }
  for (const k of t.keys) {
    if (k.one_of === "placed") { if (k.key === placedKeys()[0]) fs.append(placedRow()); continue; }
    fs.append(row(t.table, 0, k));
  }
  return fs;
}

// Builds the form anew when its shape changed; else sets the values of its
// fields in place, the one being typed into left alone.
export function render(force) {
  if (!caseStore.schema) return;
  const s = shape();
  const box = $("case-form");
  if (force || s !== form.shape) {
    form.shape = s;
    form.places = new Map();
    box.replaceChildren(...caseStore.schema.tables.map(fieldset));
    if (caseStore.keys.length === 0 && caseStore.text.trim() !== "")
      box.prepend(el("p", { class: "warning" }, "The TOML cannot be read as it stands: mend it in the text."));
  } else {
    for (const input of box.querySelectorAll("[data-place]")) {
      if (input === document.activeElement) continue;
      const [table, index, key] = input.dataset.place.split("|");
      const v = valueOf(table, Number(index), key);
      if (input.value !== v) input.value = v;
    }
  }
  for (const u of box.querySelectorAll(".unit")) u.textContent = unitText(u.dataset.unit);
  showProblems(caseStore.answer ? caseStore.answer.problems || [] : []);
}

// ---------------------------------------------------------------- problems

function showProblems(problems) {
  for (const e of document.querySelectorAll("#case-form .bad")) e.classList.remove("bad");
  for (const e of document.querySelectorAll("#case-form .problem")) e.remove();
  const general = [];
  for (const p of problems) {
    const box = p.table === null ? null : form.places.get(place(p.table, p.index, p.key)) ||
      form.places.get(place(p.table, p.index, "")) || form.places.get(place(p.table, 0, ""));
    const text = (p.line ? "line " + p.line + ": " : "") + p.message.replace(/^[^:]*:(\d+:)? /, "");
    if (box) {
      box.classList.add("bad");
      box.append(el("div", { class: "problem" }, text));
    } else {
      general.push(p.message);
    }
  }
  const all = $("case-problems");
  all.hidden = general.length === 0;
  all.replaceChildren(...general.map((p) => el("div", {}, p)));
}

// ---------------------------------------------------------------- the check

export function scheduleCheck() {
  clearTimeout(form.timer);
  $("check-state").textContent = "checking…";
  form.timer = setTimeout(check, 250);
}

async function check() {
  const seq = ++form.seq, sent = caseStore.text;
  let answer;
  try {
    answer = await api("POST", "api/check", sent);
  } catch (e) {
    $("check-state").textContent = e.message;
    return;
  }
  // A later edit is checked in its turn.
  if (seq !== form.seq || sent !== caseStore.text) return;
  caseStore.answer = answer;
  form.stale = false;
  caseStore.keys = answer.keys || [];
  caseStore.tables = answer.tables || [];
  render();
  const n = (answer.problems || []).length;
  $("check-state").textContent = answer.valid ? "valid" : n + " problem" + (n === 1 ? "" : "s");
  $("check-state").className = answer.valid ? "muted" : "bad";
  $("run-case").disabled = !answer.valid;
  showDerived(answer);
  for (const f of form.onChecked) f(answer);
}

// What check prints of the case: its lines as a table of what and value;
// a table of its own (a plan's phases) as a table of its columns.
function showDerived(answer) {
  const box = $("derived");
  if (!answer.valid || !answer.description) {
    box.className = "muted";
    box.textContent = "The derived values of a valid case appear here.";
    return;
  }
  box.className = "";
  const parts = [];
  let rows = [], grid = null;
  const flush = () => {
    if (rows.length) parts.push(el("table", { class: "list derived" }, el("tbody", {}, rows)));
    rows = [];
  };
  for (const l of answer.description.split("\n").filter((x) => x.trim())) {
    const cells = l.trim().split(/\s{2,}/);
    if (/^\s/.test(l) && cells.length > 2) {
      if (!grid) { flush(); grid = []; parts.push(el("table", { class: "list derived-grid" }, el("tbody", {}, grid))); }
      const row = el("tr", {}, cells.map((c) => el(grid.length ? "td" : "th", {}, c)));
      grid.push(row);
      parts[parts.length - 1].tBodies[0].append(row);
      continue;
    }
    grid = null;
    const m = l.match(/^(\s+)(\S.*?)\s{2,}(\S.*)$/);
    if (m) rows.push(el("tr", {}, el("td", { class: m[1].length > 2 ? "sub" : "" }, m[2]), el("td", {}, m[3])));
    else if (/^\s/.test(l)) rows.push(el("tr", {}, el("td", { colspan: 2, class: "muted" }, l.trim())));
    else rows.push(el("tr", {}, el("th", { colspan: 2 }, l)));
  }
  flush();
  box.replaceChildren(...parts);
}

// ---------------------------------------------------------------- start

// A text from elsewhere (a template, a run, a file): the form follows it.
export function loadText(text) {
  form.stale = true;
  caseStore.text = text;
  caseStore.keys = [];
  caseStore.tables = [];
  form.placedChoice = null;
  caseChanged("load");
  scheduleCheck();
}

export async function startForm() {
  caseStore.schema = await api("GET", "api/schema");
  const toml = $("toml");
  onCaseChange((source) => { if (source !== "text") toml.value = caseStore.text; });
  toml.addEventListener("input", () => {
    form.stale = true;
    caseStore.text = toml.value;
    caseChanged("text");
    scheduleCheck();
  });
  render(true);
  const { templates } = await api("GET", "api/templates");
  const sel = $("template");
  sel.replaceChildren(el("option", { value: "" }, "a template…"),
    ...templates.map((t) => el("option", { value: t.name, title: t.summary }, t.name)));
  sel.onchange = () => {
    const t = templates.find((x) => x.name === sel.value);
    if (t) loadText(t.text);
    sel.value = "";
  };
}
