//! The expansion shown in the attribute's documentation (doc/instrument.md of
//! korvith-macros, "What it expands to") is what the macro makes of the function shown
//! above it today.

use std::path::Path;
use std::process::Command;

/// The lines of the first fenced block of `kind` after `from` in `text`.
fn block<'a>(text: &'a str, from: usize, kind: &str) -> (Vec<&'a str>, usize) {
    let fence = format!("```{}", kind);
    let mut lines = Vec::new();
    let mut inside = false;
    let mut offset = from;
    for line in text[from..].lines() {
        offset += line.len() + 1;
        if !inside {
            inside = line == fence;
        } else if line == "```" {
            return (lines, offset);
        } else {
            lines.push(line);
        }
    }
    panic!("no ```{} block", kind);
}

#[test]
fn the_documented_expansion_is_current() {
    let doc_path =
        Path::new(env!("CARGO_MANIFEST_DIR")).join("../korvith-macros/doc/instrument.md");
    let doc = std::fs::read_to_string(&doc_path).expect("read doc/instrument.md");
    let section = doc
        .find("# What it expands to")
        .expect("the expansion section");
    let (source, after) = block(&doc, section, "rust");
    let (expected, _) = block(&doc, after, "text");
    // Lines starting with `# ` are hidden doctest lines, not part of the example.
    let shown: Vec<&str> = source
        .into_iter()
        .filter(|l| !l.starts_with("# "))
        .collect();
    let input =
        std::env::temp_dir().join(format!("korvith-doc-expansion-{}.rs", std::process::id()));
    std::fs::write(&input, shown.join("\n") + "\n").expect("write the example");
    let output = Command::new(env!("CARGO_BIN_EXE_korvith-expand"))
        .arg(&input)
        .output()
        .expect("run korvith-expand");
    let _ = std::fs::remove_file(&input);
    assert!(
        output.status.success(),
        "{}",
        String::from_utf8_lossy(&output.stderr)
    );
    let actual = String::from_utf8(output.stdout).expect("UTF-8 output");
    assert_eq!(
        actual.trim_end(),
        expected.join("\n"),
        "update the expansion in {}",
        doc_path.display()
    );
}
