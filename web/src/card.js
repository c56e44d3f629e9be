// The card of one unit: where it is, who it is, what it is doing, and how it ended.
import { State, StageLabels } from './unit.js';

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
  if (unit.run) return 'running';
  if (unit.state === State.Done) return unit.result?.ok && !unit.verdict.startsWith('stopped') ? 'good' : 'bad';
  if (unit.state === State.NotFound) return 'bad';
  return 'idle';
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

  const stage = unit.run ? StageLabels[unit.stage] || 'starting' : '';
  const status = element('div', 'status', unit.run ? `${stage}${unit.percent >= 0 ? ` ${unit.percent}%` : ''}` : unit.verdict);
  card.append(status);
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
