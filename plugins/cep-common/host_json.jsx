// The JSON text writing that both extensions' host scripts share. ExtendScript is ECMAScript 3
// and has no JSON object, so answers are written by hand. A host script names this file in an
// include line where it wants it; the build puts this text in that line's place, so that the
// packed script is one file.

function hex4(code) {
    var h = code.toString(16);
    while (h.length < 4) {
        h = '0' + h;
    }
    return h;
}

// A JSON string of `text`: quotes and backslashes escaped, control characters as \u escapes.
function quote(text) {
    var s = String(text);
    var out = '"';
    for (var i = 0; i < s.length; i++) {
        var c = s.charAt(i);
        var code = s.charCodeAt(i);
        if (c === '"' || c === '\\') {
            out += '\\' + c;
        } else if (code < 32) {
            out += '\\u' + hex4(code);
        } else {
            out += c;
        }
    }
    return out + '"';
}
