// The typeface of the marks' texts and numbers: the Inter that the page embeds, the same face as
// the text field's. A canvas draws only with faces that are loaded (a system font stands in for
// the others, wider and bolder than the field), so the faces a document's texts need are loaded
// before they are drawn and before any export.
//
// Inter's faces are split by character ranges (Latin, Latin extended); a text loads the ones its
// characters fall in.

export const TEXT_FAMILY = '"Inter Variable"';

// Weights of the texts and of the counters' numbers; one variable file serves both.
const WEIGHTS = [600, 700];

function fontSet(): FontFaceSet | null {
  return typeof document === "undefined" || document.fonts === undefined ? null : document.fonts;
}

// Something for every text, so that the Latin face is loaded even for a document without texts.
function sample(texts: readonly string[]): string {
  return texts.join("") + "0";
}

// Whether the faces for these texts are loaded (always, where the page has no fonts to load).
export function textFacesReady(texts: readonly string[]): boolean {
  const fonts = fontSet();
  if (fonts === null) return true;
  const text = sample(texts);
  return WEIGHTS.every((weight) => fonts.check(`${weight} 16px ${TEXT_FAMILY}`, text));
}

// Loads the faces for these texts. A face that cannot be loaded is left to the fallback fonts.
export async function loadTextFaces(texts: readonly string[]): Promise<void> {
  const fonts = fontSet();
  if (fonts === null) return;
  const text = sample(texts);
  await Promise.all(WEIGHTS.map((weight) => fonts.load(`${weight} 16px ${TEXT_FAMILY}`, text).catch(() => [])));
}
