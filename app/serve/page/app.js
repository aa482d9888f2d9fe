// The page of slurrysim serve: a case by its tables, kept as it was written
// and checked as it is typed; runs watched while they run; their results
// drawn; runs compared. Each module owns its part: store (the API and the
// case's text), form, charts and runs.
import { $, api, caseStore } from "./store.js";
import { startForm, loadText, scheduleCheck } from "./form.js";
import { refreshRuns, selectedRuns, shownRun, stopRun, runCase, showTab, openRun, compare, redrawTimeCharts } from "./runs.js";

function showRunProblems(problems) {
  caseStore.answer = Object.assign({}, caseStore.answer || {}, { problems });
  scheduleCheck();
}

async function start() {
  for (const b of document.querySelectorAll("#tabs button")) b.onclick = () => {
    showTab(b.dataset.tab);
    if (b.dataset.tab === "compare") compare(selectedRuns());
  };
  $("run-case").onclick = () => runCase(showRunProblems);
  $("run-stop").onclick = () => { if (shownRun()) stopRun(shownRun()); };
  $("log-time").onchange = redrawTimeCharts;
  $("compare-selected").onclick = () => compare(selectedRuns());
  $("from-run").onchange = async () => {
    const id = $("from-run").value;
    if (id) loadText((await api("GET", "api/runs/" + id)).toml);
  };
  api("GET", "api/version").then((v) => ($("version").textContent = "slurrysim " + v.version));
  // For scripts and tests: a run opened by its id.
  window.slurrysim = { openRun, compare };
  refreshRuns();
  setInterval(() => { if ($("tab-runs").classList.contains("active")) refreshRuns(); }, 2000);
  await startForm();
}

start();
