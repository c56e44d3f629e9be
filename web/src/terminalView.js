// The exact console text of one unit, in a terminal: carriage returns, backspaces and
// line feeds do what they do on a console (a line feed starts a new line, as a
// terminal's output processing makes it).
import { Terminal } from '@xterm/xterm';

export class TerminalView {
  #terminal = null;
  #unit = null;
  #box;
  #title;

  constructor(box, title, close) {
    this.#box = box;
    this.#title = title;
    close.addEventListener('click', () => this.hide());
  }

  show(unit) {
    this.#box.hidden = false;
    if (!this.#terminal) {
      this.#terminal = new Terminal({ convertEol: true, cols: 100, rows: 30, scrollback: 5000, disableStdin: true });
      this.#terminal.open(this.#box.querySelector('.screen'));
    }
    this.#unit = unit;
    this.#title.textContent = `Console of ${unit.name}`;
    this.#terminal.reset();
    for (const bytes of unit.console) this.#terminal.write(bytes);
  }

  append(unit, bytes) {
    if (this.#terminal && this.#unit === unit && !this.#box.hidden) this.#terminal.write(bytes);
  }

  hide() {
    this.#box.hidden = true;
    this.#unit = null;
  }
}
