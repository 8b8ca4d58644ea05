// The launcher theme and the drawings the page and the bundle ship. The style sheet is read the way
// the page reads it (parsed into a CSS object model by jsdom), so a rule lost to a syntax slip
// shows up as a missing rule here. jsdom does not cascade `!important` or resolve custom
// properties, so the checks below reason over the declared rules rather than computed styles.
import { test, describe } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { JSDOM } from "jsdom";

const ROOT = new URL("../../", import.meta.url);
const readText = (path) => readFileSync(new URL(path, ROOT), "utf8");
const readBytes = (path) => readFileSync(new URL(path, ROOT));

function loadSheet() {
  const dom = new JSDOM("<!doctype html><html><head><style></style></head><body></body></html>");
  const style = dom.window.document.querySelector("style");
  style.textContent = readText("ui/styles.css");
  return style.sheet;
}

const sheet = loadSheet();
const topRules = [...sheet.cssRules];
const mediaRules = topRules.filter((r) => r.media !== undefined);
const keyframes = topRules.filter((r) => r.constructor.name === "CSSKeyframesRule");
// Style rules with the media rule each came from ("" at the top level), in sheet order.
const styleRules = topRules.flatMap((rule) => {
  if (rule.selectorText !== undefined) return [{ rule, media: "" }];
  if (rule.media !== undefined) {
    return [...rule.cssRules].map((inner) => ({ rule: inner, media: rule.media.mediaText }));
  }
  return [];
});

const selectorsOf = (rule) => rule.selectorText.split(",").map((s) => s.trim());
const propertiesOf = (style) => Array.from({ length: style.length }, (_, i) => style[i]);
const topRule = (selector) =>
  styleRules.find(({ rule, media }) => media === "" && selectorsOf(rule).includes(selector))?.rule;
// The value that wins among the top-level rules naming this selector exactly (the last one set).
const declared = (selector, property) => {
  const values = styleRules
    .filter(({ rule, media }) => media === "" && selectorsOf(rule).includes(selector))
    .map(({ rule }) => rule.style.getPropertyValue(property))
    .filter((value) => value !== "");
  assert.ok(values.length > 0, `no rule gives ${selector} a ${property}`);
  return values.at(-1).replace(/\s+/g, " ").trim();
};

// The last compound of a selector: ".terminal-strip .val.ok" -> ".val.ok".
const lastCompound = (selector) => selector.split(/\s*[\s>+~]\s*/).filter(Boolean).at(-1);

// [ids, classes/attributes/pseudo-classes, types/pseudo-elements], enough for this sheet.
function specificity(selector) {
  const ids = (selector.match(/#[\w-]+/g) ?? []).length;
  const pseudoElements = (selector.match(/::[\w-]+/g) ?? []).length;
  const classes =
    (selector.match(/\.[\w-]+/g) ?? []).length +
    (selector.match(/\[[^\]]*\]/g) ?? []).length +
    (selector.replace(/::[\w-]+/g, "").match(/:[\w-]+/g) ?? []).length;
  const types = (selector.replace(/\[[^\]]*\]/g, "").match(/(^|[\s>+~])[a-z][\w-]*/gi) ?? []).length;
  return [ids, classes, types + pseudoElements];
}
const compareSpecificity = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];

describe("colour tokens", () => {
  const TOKENS = {
    "--bg": "#04070d",
    "--panel": "rgba(9, 15, 27, 0.92)",
    "--panel-dark": "rgba(3, 7, 15, 0.88)",
    "--cyan": "#00f0ff",
    "--discord": "#5865f2",
    "--ok": "#38f89d",
    "--warn": "#fbbf24",
    "--danger": "#ff3b5c",
    "--text": "#eaf6ff",
    "--muted": "#829ab8",
  };

  test("every token sits on the root element with its value", () => {
    // Broken if a palette colour drifted, which would also part the page from the window colour.
    for (const [token, value] of Object.entries(TOKENS)) {
      assert.equal(declared(":root", token).toLowerCase(), value, token);
    }
  });

  test("the page paints the background token behind everything", () => {
    // Broken if the body no longer uses --bg: a seam of another colour shows before the page paints.
    assert.equal(declared("body", "background"), "var(--bg)");
    assert.equal(declared("body", "color"), "var(--text)");
  });

  test("every var() used in the sheet names a defined custom property", () => {
    // Broken if a rule refers to a misspelt token: the browser drops the declaration without a word.
    const defined = new Set();
    for (const { rule } of styleRules) {
      for (const name of propertiesOf(rule.style)) if (name.startsWith("--")) defined.add(name);
    }
    const used = [...readText("ui/styles.css").matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => m[1]);
    assert.ok(used.length > 0);
    for (const name of used) assert.ok(defined.has(name), `undefined custom property ${name}`);
  });
});

describe("the hidden attribute", () => {
  test("hides any element, important so that no display rule can show it", () => {
    // Broken if a pane or banner with `hidden` stays visible because a class gives it flex/grid/block.
    const rule = topRule("[hidden]");
    assert.ok(rule, "no [hidden] rule");
    assert.equal(rule.style.getPropertyValue("display"), "none");
    assert.equal(rule.style.getPropertyPriority("display"), "important");
  });

  test("no other rule declares display as important, which could tie with it", () => {
    // Broken if another important display rule competes and, by specificity or order, wins over hidden.
    const rivals = styleRules
      .filter(({ rule }) => rule.style.getPropertyPriority("display") === "important")
      .map(({ rule }) => rule.selectorText)
      .filter((selector) => selector !== "[hidden]");
    assert.deepEqual(rivals, []);
  });
});

describe("narrow screens", () => {
  test("the only breakpoint is 640 px and below; the one other media rule is the motion preference", () => {
    // Broken if the phone rule is lost, renamed to another width, or joined by a stray breakpoint.
    assert.deepEqual(
      mediaRules.map((r) => r.media.mediaText.replace(/\s+/g, " ")),
      ["(prefers-reduced-motion: reduce)", "(max-width: 640px)"],
    );
  });

  test("it drops the scan lines, shrinks the glows and narrows the card padding", () => {
    // Broken if phones keep the desktop padding or the full-size glow circles over the card.
    const inside = (selector, property) =>
      styleRules
        .find(({ rule, media }) => media !== "" && selectorsOf(rule).includes(selector))
        ?.rule.style.getPropertyValue(property);
    const CASES = [
      [".scanline", "display", "none"],
      [".glow-orb", "width", "340px"],
      [".glow-orb", "height", "340px"],
      [".glow-orb", "opacity", "0.18"],
      [".hud-card", "padding", "22px 18px"],
    ];
    for (const [selector, property, value] of CASES) {
      assert.equal(inside(selector, property), value, `${selector} ${property}`);
    }
  });
});

describe("text selection", () => {
  const SELECT_PROPERTIES = ["user-select", "-webkit-user-select"];

  test("the body switches selection off under both spellings", () => {
    // Broken if WebKit, which reads the prefixed form, lets the whole card be selected by a drag.
    for (const property of SELECT_PROPERTIES) assert.equal(declared("body", property), "none", property);
  });

  test("only the terminal readout, the alerts and the update status turn selection back on", () => {
    // Broken if some other element becomes selectable, or the readout (a server address to copy)
    // or an error text (to copy into a report) stops being.
    const selectable = styleRules.flatMap(({ rule }) =>
      SELECT_PROPERTIES.filter((p) => !["", "none"].includes(rule.style.getPropertyValue(p))).map(
        (p) => `${rule.selectorText} ${p}`,
      ),
    );
    const SELECTABLE = [".alert-box", ".auto-update-desc", ".terminal-strip"];
    assert.deepEqual(
      selectable.sort(),
      SELECTABLE.flatMap((selector) => SELECT_PROPERTIES.map((p) => `${selector} ${p}`)).sort(),
    );
    for (const selector of SELECTABLE) {
      for (const property of SELECT_PROPERTIES) {
        assert.equal(declared(selector, property), "text", `${selector} ${property}`);
      }
    }
  });

  test("a long value in the readout breaks instead of widening the card, but not anywhere", () => {
    // Broken if a long server address pushes the card past its width, or is broken inside a port
    // number again (break-all ignores the break points the script gives an address).
    assert.equal(declared(".terminal-strip .val", "overflow-wrap"), "anywhere");
    const breakAll = styleRules.filter(({ rule }) => rule.style.getPropertyValue("word-break") === "break-all");
    assert.deepEqual(breakAll.map(({ rule }) => rule.selectorText), []);
  });
});

describe("state classes set by the page script", () => {
  // [state selector, the base rule it must beat, property, value]
  const STATES = [
    [".pulse-dot.ok", ".pulse-dot", "background", "var(--ok)"],
    [".pulse-dot.err", ".pulse-dot", "background", "var(--danger)"],
    [".val.ok", ".val", "color", "var(--ok)"],
    [".val.warn", ".val", "color", "var(--warn)"],
    [".val.err", ".val", "color", "var(--danger)"],
    [".alert-box.info", ".alert-box", "border-left-color", "var(--cyan)"],
    [".alert-box.info", ".alert-box", "color", "#d6f6ff"],
  ];

  const rulesEndingIn = (compound) =>
    styleRules
      .map(({ rule, media }, index) => ({ rule, media, index }))
      .filter(({ rule, media }) => media === "" && selectorsOf(rule).some((s) => lastCompound(s) === compound));

  test("each state has a rule with its look", () => {
    // Broken if a status light, readout value or info alert keeps the neutral look in its state.
    for (const [state, , property, value] of STATES) {
      const rules = rulesEndingIn(state).filter(({ rule }) => rule.style.getPropertyValue(property) !== "");
      assert.ok(rules.length > 0, `no rule gives ${state} a ${property}`);
      assert.equal(rules.at(-1).rule.style.getPropertyValue(property), value, `${state} ${property}`);
    }
  });

  test("each state rule wins over its base rule in the cascade", () => {
    // Broken if a base rule is more specific, or equal and later, so the state colour never shows.
    for (const [state, base, property] of STATES) {
      const winner = rulesEndingIn(state).filter(({ rule }) => rule.style.getPropertyValue(property) !== "").at(-1);
      for (const rival of rulesEndingIn(base).filter(({ rule }) => rule.style.getPropertyValue(property) !== "")) {
        const order = compareSpecificity(
          specificity(selectorsOf(winner.rule).find((s) => lastCompound(s) === state)),
          specificity(selectorsOf(rival.rule).find((s) => lastCompound(s) === base)),
        );
        assert.ok(order > 0 || (order === 0 && winner.index > rival.index), `${rival.rule.selectorText} beats ${state}`);
      }
    }
  });
});

describe("animations", () => {
  test("every animation a rule runs has its key frames", () => {
    // Broken if key frames are renamed and the dot or spinner silently stops moving.
    const names = new Set(keyframes.map((k) => k.name));
    const referenced = styleRules
      .map(({ rule }) => rule.style.getPropertyValue("animation"))
      .filter((value) => value && value !== "none")
      .map((value) => value.split(/\s+/).find((word) => names.has(word)) ?? value);
    assert.ok(referenced.length > 0);
    for (const name of referenced) assert.ok(names.has(name), `no @keyframes for "${name}"`);
  });

  test("the status dot pulses and the spinner turns at their pace", () => {
    // Broken if either animation changes speed or easing, or stops repeating.
    assert.deepEqual(declared(".pulse-dot", "animation").split(" ").sort(), ["1.6s", "ease-in-out", "infinite", "pulse"]);
    assert.deepEqual(declared(".spinner", "animation").split(" ").sort(), ["0.75s", "infinite", "linear", "spin"]);
  });

  test("the key frames change only opacity and transforms", () => {
    // Broken if a frame animates a layout property, which lays the page out on every frame.
    const frames = (name) => [...keyframes.find((k) => k.name === name).cssRules];
    const pulse = Object.fromEntries(frames("pulse").map((f) => [f.keyText.replace(/\s/g, ""), f.style]));
    assert.equal(pulse["0%,100%"].getPropertyValue("opacity"), "1");
    assert.equal(pulse["0%,100%"].getPropertyValue("transform"), "scale(1)");
    assert.equal(pulse["50%"].getPropertyValue("opacity"), "0.35");
    assert.equal(pulse["50%"].getPropertyValue("transform"), "scale(0.8)");
    const spinEnd = frames("spin").find((f) => ["to", "100%"].includes(f.keyText.trim()));
    assert.equal(spinEnd.style.getPropertyValue("transform"), "rotate(360deg)");
    for (const frame of [...frames("pulse"), ...frames("spin")]) {
      for (const property of propertiesOf(frame.style)) assert.ok(["opacity", "transform"].includes(property), property);
    }
  });
});

describe("motion preferences and unwatched windows", () => {
  const ANIMATED = styleRules.filter(({ rule, media }) => {
    const value = rule.style.getPropertyValue("animation") || rule.style.getPropertyValue("animation-name");
    return media === "" && value && value !== "none";
  });
  const reducedMotion = styleRules.filter(({ media }) => media.includes("prefers-reduced-motion: reduce"));

  test("with reduced motion every animated rule's elements stand still, by a rule that wins", () => {
    // Broken if the pulse or a spinner keeps moving for a user who turned animations off, or the
    // still rule loses the cascade to the rule that starts the animation.
    assert.deepEqual(ANIMATED.map(({ rule }) => rule.selectorText).sort(), [".pulse-dot", ".spinner"]);
    for (const { rule } of ANIMATED) {
      const index = styleRules.findIndex((entry) => entry.rule === rule);
      for (const selector of selectorsOf(rule)) {
        const still = reducedMotion.find(({ rule: r }) => selectorsOf(r).includes(selector));
        assert.ok(still, `no reduced-motion rule for ${selector}`);
        assert.equal(still.rule.style.getPropertyValue("animation"), "none", selector);
        assert.ok(styleRules.indexOf(still) > index, `${selector}: the still rule comes first and loses`);
      }
    }
  });

  test("with reduced motion nothing eases, whatever the element's own transition", () => {
    // Broken if buttons or the progress fill still glide for a user who turned animations off.
    const rule = reducedMotion.find(({ rule: r }) => selectorsOf(r).includes(":root *"));
    assert.ok(rule, "no rule for every element");
    assert.equal(rule.rule.style.getPropertyValue("transition"), "none");
    const transitions = styleRules.filter(
      ({ rule: r, media }) => media === "" && r.style.getPropertyValue("transition") !== "",
    );
    assert.ok(transitions.length > 0);
    for (const { rule: r } of transitions) {
      for (const selector of selectorsOf(r)) {
        const order = compareSpecificity(specificity(":root *"), specificity(selector));
        assert.ok(order >= 0, `${selector} outweighs the reduced-motion rule`);
      }
    }
  });

  test("the root's pause class pauses every animation, by a rule more specific than any that starts one", () => {
    // Broken if the pulse or spinners keep drawing while the window has no focus or is hidden.
    const paused = styleRules.find(({ rule, media }) => media === "" && selectorsOf(rule).includes(":root.motion-paused *"));
    assert.ok(paused, "no pause rule");
    assert.equal(paused.rule.style.getPropertyValue("animation-play-state"), "paused");
    assert.deepEqual(selectorsOf(paused.rule).sort(), [
      ":root.motion-paused *",
      ":root.motion-paused *::after",
      ":root.motion-paused *::before",
    ]);
    for (const { rule } of ANIMATED) {
      for (const selector of selectorsOf(rule)) {
        const order = compareSpecificity(specificity(":root.motion-paused *"), specificity(selector));
        assert.ok(order > 0, `${selector} outweighs the pause rule`);
      }
    }
  });
});

describe("scroll bar", () => {
  test("the page draws its own bar, and only the page's", () => {
    // Broken if a small window hides the lower buttons behind an overlay bar that shows only while
    // the pointer moves, or if every element gets a drawn bar (the engine then repainted the whole
    // page with each step of the pulse).
    const bars = styleRules.flatMap(({ rule }) => selectorsOf(rule).filter((s) => s.includes("::-webkit-scrollbar")));
    assert.ok(bars.includes(":root::-webkit-scrollbar"), "no bar of the page's own");
    assert.ok(declared(":root::-webkit-scrollbar", "width").endsWith("px"));
    for (const selector of bars) assert.ok(selector.startsWith(":root::-webkit-scrollbar"), selector);
  });
});

describe("contrast of button texts", () => {
  const tokens = Object.fromEntries(
    propertiesOf(topRule(":root").style)
      .filter((name) => name.startsWith("--"))
      .map((name) => [name, topRule(":root").style.getPropertyValue(name).trim()]),
  );
  const resolve = (colour) => {
    const token = /^var\((--[\w-]+)\)$/.exec(colour.trim());
    return token ? tokens[token[1]] : colour.trim();
  };
  // The colours a background declares: a plain colour or each stop of a gradient.
  const backgroundColours = (value) =>
    [...value.matchAll(/#[0-9a-f]{3,6}\b|var\(--[\w-]+\)/gi)].map((m) => resolve(m[0]));
  const channels = (hex) => {
    const digits = hex.slice(1).length === 3 ? [...hex.slice(1)].map((d) => d + d).join("") : hex.slice(1);
    return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16) / 255);
  };
  // WCAG 2 relative luminance and contrast ratio.
  const luminance = (hex) => {
    const [r, g, b] = channels(hex).map((c) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, b) => {
    const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
  };

  test("the ratio helper gives the known values", () => {
    // Broken if the luminance formula is wrong, which would let every check below pass or fail.
    assert.equal(contrast("#ffffff", "#000000").toFixed(2), "21.00");
    assert.equal(contrast("#ffffff", "#ff3b5c").toFixed(2), "3.48");
  });

  test("every filled button's text reaches 4.5 : 1 on each end of its background", () => {
    // Broken if a button colour changes so that its label is hard to read (the danger button's
    // lighter end gave white text 3.5 : 1).
    const BUTTONS = [".btn-discord", ".btn-danger", ".btn-cyan"];
    for (const selector of BUTTONS) {
      const text = resolve(declared(selector, "color"));
      const stops = backgroundColours(declared(selector, "background"));
      assert.ok(stops.length > 0, `${selector} has no background colour`);
      for (const stop of stops) {
        const ratio = contrast(text, stop);
        assert.ok(ratio >= 4.5, `${selector}: ${text} on ${stop} is ${ratio.toFixed(2)} : 1`);
      }
    }
  });
});

describe("keyboard focus", () => {
  test("every button shows a ring when focused from the keyboard", () => {
    // Broken if a control can take the focus without showing it.
    assert.equal(declared("button:focus-visible", "outline"), "2px solid var(--cyan)");
  });

  test("the cut-corner buttons draw their ring inside, clear of the cuts", () => {
    // Broken if a ring around a clipped button is cut away (it showed no focus at all) or its
    // corners fall into the cut corners.
    const clipped = styleRules.filter(({ rule, media }) => media === "" && rule.style.getPropertyValue("clip-path") && rule.selectorText.startsWith(".btn"));
    assert.deepEqual(clipped.map(({ rule }) => rule.selectorText).sort(), [".btn-danger", ".btn-discord"]);
    for (const { rule } of clipped) {
      const cut = Number(/calc\(100% - (\d+)px\)/.exec(rule.style.getPropertyValue("clip-path"))[1]);
      const outline = declared(rule.selectorText + ":focus-visible", "outline");
      const width = Number(/(\d+)px/.exec(outline)[1]);
      const offset = Number(declared(rule.selectorText + ":focus-visible", "outline-offset").replace("px", ""));
      // The ring's outer corner sits (-offset - width) inside each edge; a cut takes the points
      // whose distances from the two edges add up to less than the cut.
      assert.ok(2 * (-offset - width) >= cut, `${rule.selectorText}: ring at ${offset}px meets the ${cut}px cut`);
    }
  });

  test("only headings that take the focus, and the input with its own ring, drop the outline", () => {
    // Broken if some control loses its focus ring to an `outline: none`.
    const dropped = styleRules
      .filter(({ rule }) => rule.style.getPropertyValue("outline") === "none")
      .map(({ rule }) => rule.selectorText)
      .sort();
    assert.deepEqual(dropped, ['.reg-code-input', '[tabindex="-1"]:focus']);
    assert.equal(declared(".reg-code-input:focus", "border-color"), "var(--cyan)");
  });
});

describe("drawings", () => {
  // Width, height, bit depth and colour type from a PNG's IHDR chunk, which must come first.
  function pngHeader(bytes) {
    assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG signature");
    assert.equal(bytes.toString("latin1", 12, 16), "IHDR");
    return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colourType: bytes[25] };
  }
  const COLOUR_TYPES_WITH_ALPHA = [4, 6];

  test("the logo is a 192 x 192 PNG with an alpha channel", () => {
    // Broken if the embedded logo is regenerated at another size or loses its transparent corners.
    const header = pngHeader(readBytes("ui/logo.png"));
    assert.equal(header.width, 192);
    assert.equal(header.height, 192);
    assert.ok(COLOUR_TYPES_WITH_ALPHA.includes(header.colourType), `colour type ${header.colourType}`);
  });

  test("the bundle and window icons are square PNGs of their named sizes, with alpha", () => {
    // Broken if a packaged icon file is missing, opaque or of the wrong size.
    const ICONS = [
      ["icons/32x32.png", 32],
      ["icons/128x128.png", 128],
      ["icons/128x128@2x.png", 256],
      ...[16, 24, 32, 48, 64, 256].map((n) => [`icons/win/${n}.png`, n]),
    ];
    for (const [path, size] of ICONS) {
      const header = pngHeader(readBytes(path));
      assert.deepEqual([header.width, header.height], [size, size], path);
      assert.ok(COLOUR_TYPES_WITH_ALPHA.includes(header.colourType), `${path} colour type ${header.colourType}`);
    }
  });

  test("icon.ico holds the six window sizes", () => {
    // Broken if the .ico lacks a size that Windows asks for (taskbar, title bar, explorer views).
    const ico = readBytes("icons/icon.ico");
    assert.equal(ico.readUInt16LE(0), 0, "reserved");
    assert.equal(ico.readUInt16LE(2), 1, "type icon");
    const count = ico.readUInt16LE(4);
    const sizes = [];
    for (let i = 0; i < count; i += 1) {
      const entry = 6 + 16 * i;
      const [w, h] = [ico[entry] || 256, ico[entry + 1] || 256];
      assert.equal(w, h);
      const [length, offset] = [ico.readUInt32LE(entry + 8), ico.readUInt32LE(entry + 12)];
      assert.ok(offset + length <= ico.length, `image ${i} runs past the file`);
      sizes.push(w);
    }
    assert.deepEqual(sizes.sort((a, b) => a - b), [16, 24, 32, 48, 64, 256]);
  });

  test("icon.icns is a whole icon family", () => {
    // Broken if the macOS bundle icon is truncated or not an icns file at all.
    const icns = readBytes("icons/icon.icns");
    assert.equal(icns.toString("latin1", 0, 4), "icns");
    assert.equal(icns.readUInt32BE(4), icns.length);
    assert.ok(icns.length > 8);
  });
});
