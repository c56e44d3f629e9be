// The card of one unit: where it is, who it is, what it is doing, and how it ended, in
// the words of the page's record (the tool's verdicts and next steps).
import { State } from './unit.js';

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function field(name, value) {
  const row = element('div', 'field');
  row.append(element('span', 'name', name), element('span', 'value', value));
  return row;
}

function stateClass(unit) {
  if (unit.busy) return 'running';
  if (unit.state === State.Done) return unit.result?.ok ? 'good' : 'bad';
  if (unit.state === State.NotFound) return 'bad';
  return 'idle';
}

// What it is doing, or how it ended.
function statusText(unit) {
  const view = unit.view;
  if (unit.run) return `${unit.stage ? view.stage_label : 'starting'}${unit.percent >= 0 ? ` ${unit.percent}%` : ''}`;
  if (unit.retryPending) return `${unit.verdict}; trying again in ${Math.ceil(view.retry_in_ms / 1000)} s`;
  return unit.verdict;
}

export function renderCard(unit, showConsole) {
  const card = element('article', `card ${stateClass(unit)}`);
  card.dataset.unit = String(unit.number);
  const head = element('header');
  head.append(element('h2', null, unit.name), element('span', 'port', unit.label));
  card.append(head);

  const identity = unit.identity;
  card.append(
    field('Unit', identity?.variant ?? (unit.baud ? 'unknown product' : '-')),
    field('Rate', unit.baud ? `${unit.baud} baud` : '-'),
    field('Firmware before', identity?.firmware ?? '-'),
    field('FPGA', identity?.fpga_model ? `${identity.fpga_model} ${identity.fpga_version} (device ${identity.fpga_device})` : '-'),
  );
  if (unit.result?.firmware_after) card.append(field('Firmware after', unit.result.firmware_after));

  card.append(element('div', 'status', statusText(unit)));
  // What the verdict leaves out: why, in the system's words, and what to do next.
  const message = unit.view?.message;
  if (!unit.run && message && !unit.verdict.includes(message)) card.append(element('div', 'detail', message));
  if (!unit.busy && unit.result?.advice) card.append(element('div', 'advice', unit.result.advice));
  const bar = element('progress');
  bar.max = 100;
  bar.value = unit.percent >= 0 ? unit.percent : 0;
  bar.hidden = !unit.run || unit.percent < 0;
  card.append(bar);

  const open = element('button', 'console', 'Console');
  open.type = 'button';
  open.addEventListener('click', () => showConsole(unit));
  card.append(open);
  return card;
}
