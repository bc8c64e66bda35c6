// In-memory stand-in for the shell's page interface (window.__QM__), put
// into the page before any of its scripts run. The test configures it
// through window.__QM_FAKE_CONFIG__ (set by an earlier init script) and
// drives it through window.__fake: replies, failures, delays, held answers, the call log
// and events.
(() => {
  const config = window.__QM_FAKE_CONFIG__ || {};
  const defaults = {
    modules: { console: true, discover: true, screenshots: true, worlds: true },
    color: 'auto', season: 'auto', language: 'de', setup_done: true, scene: true, seasonal: true,
    effects: true, sync_options: true, mod_updates: true, mod_updates_autofilter: true, multi_start: true,
    crash_help: true, content_groups: true, groups_as_folders: true, skin_figure: true, show_playtime: true,
    pixel_scale: 2, animations: true, compact_lists: false, close_on_launch: false, after_start: 'keep',
    console_window: false, home_recent: 3, home_modpacks: true, home_actions: false, home_compact: false,
    show_snapshots: false, show_experimental: false, show_april_fools: false, version_pictures: true,
    curseforge_proxy: true, version_picker: 'pictures', default_memory_mb: 4096, java_path: null,
    extra_jvm_args: '', parallel_downloads: 16, curseforge_enabled: true, modrinth_enabled: true,
    curseforge_key: '', ms_client_id: '', active_account: null, auto_update_check: true,
    discord_presence: false, discord_application_id: '',
  };
  const db = {
    settings: { ...defaults, ...(config.settings || {}) },
    instances: config.instances || [],
    accounts: config.accounts || [],
    running: config.running || [],
    logs: config.logs || {},
    player: config.player || { signed_in: false, name: '', skin: null, slim: false, skin_error: null },
    recent: config.recent || [],
    content: config.content || {},
    worlds: config.worlds || {},
    hits: config.hits || [],
    deps: config.deps || {},
    memory: config.memory ?? 16384,
    shots: config.shots || [],
    packs: config.packs || [],
    details: config.details || {},
    contents: config.contents || {},
    packVersions: config.packVersions || {},
    login: config.login || { uuid: 'u-new', name: 'Neo' },
  };
  const instance = (id) => db.instances.find((i) => i.id === id) || {};
  const contentOf = (id) => (db.content[id] = db.content[id] || []);
  const sameItem = (a, { kind, file, world }) => a.kind === kind && a.file === file && (a.world || null) === (world || null);
  const base = (file) => file.replace(/\.disabled$/, '');
  const handlers = {
    get_settings: () => db.settings,
    // The backend's clamping of the number keys; the active account plays.
    save_settings: ({ settings }) => {
      const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);
      db.settings = {
        ...settings,
        pixel_scale: clamp(settings.pixel_scale, 1, 4),
        parallel_downloads: clamp(settings.parallel_downloads, 1, 32),
        default_memory_mb: clamp(settings.default_memory_mb, 512, 65536),
        home_recent: Math.min(settings.home_recent, 6),
      };
      const acc = db.accounts.find((a) => a.uuid === settings.active_account);
      if (acc) db.player = { signed_in: true, name: acc.name, skin: acc.skin || null, slim: false, skin_error: null };
      return db.settings;
    },
    player_info: () => db.player,
    running_instances: () => db.running,
    list_instances: () => db.instances,
    list_accounts: () => db.accounts,
    // A sign-in stores the account and makes it the active one.
    ms_login: () => {
      const acc = { ...db.login };
      db.accounts = db.accounts.filter((a) => a.uuid !== acc.uuid).concat([{ uuid: acc.uuid, name: acc.name, skin: null }]);
      db.settings.active_account = acc.uuid;
      db.player = { signed_in: true, name: acc.name, skin: null, slim: false, skin_error: null };
      return acc;
    },
    remove_account: ({ uuid }) => {
      db.accounts = db.accounts.filter((a) => a.uuid !== uuid);
      if (db.settings.active_account === uuid) {
        db.settings.active_account = null;
        db.player = { signed_in: false, name: '', skin: null, slim: false, skin_error: null };
      }
      return null;
    },
    list_screenshots: () => db.shots,
    // Modpack search: pages of 20 from the configured hits of one catalogue
    // whose title holds the query.
    search_modpacks: ({ source, query, offset }) => db.packs
      .filter((p) => p.source === source && p.title.toLowerCase().includes(query.toLowerCase()))
      .slice(offset, offset + 20),
    project_details: ({ source, id }) => {
      const d = db.details[source + '|' + id];
      if (!d) throw 'no such project';
      return d;
    },
    modpack_contents: ({ source, project }) => db.contents[source + '|' + project] || [],
    modrinth_pack_versions: ({ project }) => db.packVersions['modrinth|' + project] || [],
    curseforge_pack_versions: ({ project }) => db.packVersions['curseforge|' + project] || [],
    install_modrinth_pack: ({ project }) => ({ id: project, name: project }),
    install_curseforge_pack: ({ project }) => ({ instance: { id: project, name: project }, manual: [] }),
    // Ends a held pack install the way the backend does: it answers "cancelled".
    cancel_pack_install: () => {
      for (const cmd of ['install_modrinth_pack', 'install_curseforge_pack']) {
        if (!held.has(cmd)) continue;
        const before = Object.hasOwn(failures, cmd) ? failures[cmd] : undefined;
        failures[cmd] = 'cancelled';
        window.__fake.release(cmd);
        if (before === undefined) delete failures[cmd];
        else failures[cmd] = before;
      }
      return null;
    },
    app_version: () => '0.17.6',
    check_update: () => null,
    apply_update: () => null,
    restart_app: () => null,
    open_url: () => null,
    get_log: ({ id }) => db.logs[id] || [],
    clear_log: ({ id }) => {
      db.logs[id] = [];
      return null;
    },
    add_files: () => ({ added: [], skipped: [] }),
    import_pack_file: ({ path }) => ({ instance: { id: 'x', name: path.split('/').pop().replace(/\.mrpack$/i, '') }, manual: [] }),
    minecraft_versions: () => [],
    version_images: () => [],
    recent_play: ({ limit }) => db.recent.slice(0, Math.min(limit, 12)),
    launch_instance: () => null,
    stop_instance: () => null,
    rename_instance: ({ id, name }) => {
      instance(id).name = name;
      return null;
    },
    pick_image: () => null,
    set_instance_icon: () => null,
    clear_instance_icon: () => null,
    open_instance_folder: () => null,
    open_console: () => null,
    list_content: ({ id }) => contentOf(id),
    toggle_content: ({ id, enabled, ...item }) => {
      const it = contentOf(id).find((x) => sameItem(x, item));
      if (!it) throw 'no such file';
      it.enabled = enabled;
      it.file = base(it.file) + (enabled ? '' : '.disabled');
      return null;
    },
    remove_content: ({ id, ...item }) => {
      db.content[id] = contentOf(id).filter((x) => !sameItem(x, item));
      return null;
    },
    set_content_group: ({ id, files, group }) => {
      for (const it of contentOf(id)) if (files.includes(it.file)) it.group = group ?? null;
      return null;
    },
    check_mod_updates: () => [],
    update_mods: ({ files }) => files.map(base),
    identify_mods: () => 0,
    dismiss_missing: ({ id, name }) => {
      db.content[id] = contentOf(id).filter((x) => !(x.missing && x.file === name));
      return null;
    },
    list_worlds: ({ id }) => db.worlds[id] || [],
    search_mods: () => db.hits,
    search_content: () => db.hits,
    mod_dependencies: ({ project }) => db.deps[project] || [],
    install_mod: ({ project }) => ({ installed: [(db.hits.find((x) => x.id === project) || { title: project }).title], manual: [] }),
    install_content: ({ project }) => ({ installed: [(db.hits.find((x) => x.id === project) || { title: project }).title], manual: [] }),
    system_memory_mb: () => db.memory,
    set_instance_memory: ({ id, mb }) => {
      instance(id).memory_mb = mb;
      return null;
    },
    set_instance_sync: ({ id, on }) => {
      instance(id).sync_settings = on;
      return null;
    },
    sync_now: () => [],
    duplicate_instance: ({ id }) => {
      const copy = { ...instance(id), id: id + '-kopie', name: instance(id).name + ' (Kopie)' };
      db.instances.unshift(copy);
      return copy;
    },
    export_instance: () => null,
  };
  const replies = { ...(config.replies || {}) };
  const failures = { ...(config.failures || {}) };
  const delays = { ...(config.delays || {}) };
  // Commands whose answers wait until the test releases them: a "not yet"
  // check must not race a timer on a busy machine.
  const holds = new Set(config.holds || []);
  const held = new Map();
  const listeners = new Map();
  const calls = [];
  const clone = (v) => (v === undefined ? null : JSON.parse(JSON.stringify(v)));

  window.__QM__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args: clone(args) });
      return new Promise((resolve, reject) => {
        const answer = () => {
          if (Object.hasOwn(failures, cmd)) return reject(String(failures[cmd]));
          if (Object.hasOwn(replies, cmd)) {
            const r = replies[cmd];
            // A list of replies is used one per call, the last one repeats.
            if (r && r.__sequence) return resolve(clone(r.__sequence.length > 1 ? r.__sequence.shift() : r.__sequence[0]));
            return resolve(clone(r));
          }
          if (Object.hasOwn(handlers, cmd)) {
            try {
              return resolve(clone(handlers[cmd](clone(args) || {})));
            } catch (e) {
              return reject(String(e));
            }
          }
          return reject(`Command ${cmd} not found`);
        };
        const ms = delays[cmd];
        if (holds.has(cmd)) {
          if (!held.has(cmd)) held.set(cmd, []);
          held.get(cmd).push(answer);
        } else if (ms) setTimeout(answer, ms);
        else queueMicrotask(answer);
      });
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event).delete(handler));
    },
  };

  window.__fake = {
    db,
    calls,
    reply(cmd, value) {
      delete failures[cmd];
      replies[cmd] = value;
    },
    sequence(cmd, values) {
      delete failures[cmd];
      replies[cmd] = { __sequence: values.slice() };
    },
    fail(cmd, text) {
      failures[cmd] = text;
    },
    delay(cmd, ms) {
      delays[cmd] = ms;
    },
    hold(cmd) {
      holds.add(cmd);
    },
    // Answers every held call of `cmd` in order; later calls answer at once.
    release(cmd) {
      holds.delete(cmd);
      for (const answer of held.get(cmd) || []) answer();
      held.delete(cmd);
    },
    emit(event, payload) {
      for (const fn of listeners.get(event) || []) fn({ event, payload: clone(payload) });
    },
    listening(event) {
      return (listeners.get(event) || new Set()).size;
    },
    called(cmd) {
      return calls.filter((c) => c.cmd === cmd);
    },
  };
})();
