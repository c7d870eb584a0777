// The one websocket to the monitor ("/ws/"): "update" events when a
// project's state changed (pages load their data again) and "monitor"
// events with the machine's CPU and memory series.

export interface LoadSeries {
  labels: (string | number)[];
  data: (number | null)[][];
}
export interface MonitorEvent {
  cpu: LoadSeries;
  memory: LoadSeries;
}

type Listener<T> = (v: T) => void;
const updateListeners = new Set<Listener<string>>();
const loadListeners = new Set<Listener<MonitorEvent>>();
let socket: WebSocket | null = null;
let retry = 0;
// While signed out the monitor refuses the websocket: no attempts then.
let paused = false;

function connect() {
  if (paused || socket) return;
  const url = (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws/";
  socket = new WebSocket(url);
  socket.onopen = () => {
    retry = 0;
  };
  socket.onmessage = (m) => {
    let event: { type?: string; data?: unknown };
    try {
      event = JSON.parse(String(m.data));
    } catch {
      return;
    }
    if (event.type === "update") updateListeners.forEach((l) => l(String(event.data)));
    else if (event.type === "monitor") loadListeners.forEach((l) => l(event.data as MonitorEvent));
  };
  socket.onclose = () => {
    socket = null;
    // Back off while the monitor is away (or while signed out).
    retry = Math.min(retry + 1, 10);
    setTimeout(connect, 500 * retry);
  };
}

export function startLive() {
  paused = false;
  connect();
}

export function pauseLive() {
  paused = true;
}

export function onUpdate(l: Listener<string>): () => void {
  updateListeners.add(l);
  return () => updateListeners.delete(l);
}

export function onLoad(l: Listener<MonitorEvent>): () => void {
  loadListeners.add(l);
  return () => loadListeners.delete(l);
}
