// The one rule by which the Premiere plug-ins make text from the project (a clip's, a
// sequence's or the project's name) fit for a file name or for one part of a folder path: the
// characters that Windows refuses in a name become "-", and a value made only of dots (and
// blanks, which Windows drops at the end of a name) has its dots made "-", so that it can
// never be taken as "." or "..". A value without separators or a drive can then not move a
// path out of the folder it is put in.
//
// Format: a CommonJS module (`require` in UXP and in Node); loaded as a plain script without
// `module` (a CEP page's <script>) it defines the global `ZilkFileNames` instead. Written for
// the oldest runtime it meets (CEP 9's Chromium).
(function (root, factory) {
    'use strict';
    var api = factory();
    if (typeof module === 'object' && module && module.exports) module.exports = api;
    else root.ZilkFileNames = api;
})(typeof globalThis !== 'undefined' ? globalThis : this, function () {
    'use strict';

    // What a file or folder name cannot hold, made "-".
    function cleanName(text) {
        return String(text).replace(/[\\/:*?"<>|]/g, '-');
    }

    // A name value safe as (part of) one folder of a path: cleaned as a file name, and never
    // ".", "..", or a run of dots and blanks that Windows would read as one of them.
    function cleanFolderValue(text) {
        var cleaned = cleanName(text);
        return /^[. ]*\.[. ]*$/.test(cleaned) ? cleaned.replace(/\./g, '-') : cleaned;
    }

    return { cleanName: cleanName, cleanFolderValue: cleanFolderValue };
});
