// The XML DOM layer: the writer's exact bytes, the reader on expat, and the
// round trips the document classes rely on.
#include <gtest/gtest.h>

#include <string>

#include "kvxsdrdom/XsdrDom.h"

using kvxsdrdom::XsdrDomIndentType;
using kvxsdrdom::XsdrDomNode;

namespace {

// The byte order mark, declaration and CR LF come from the writer, and the reader must accept them
// in front of the root.
const std::string kHead = "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// The tree has an attribute, an element with text and an element with nothing in it, which are
// three different forms in the output.
XsdrDomNode sampleTree() {
  XsdrDomNode root;
  root.name = "root";
  root.appendAttribute("a", "1");
  root.appendElement("leaf", "text");
  root.createChildElement("empty");
  return root;
}

std::string write(const XsdrDomNode& node, XsdrDomIndentType indent) {
  std::string out;
  node.serialize(indent, out, 0);
  return out;
}

}  // namespace

TEST(XsdrDomWriter, WritesBomDeclarationCrLfAndEachIndentStyle) {
  // The value 7 is no named style. It must fall back to a tab and not give lines without
  // indentation.
  struct Case {
    XsdrDomIndentType indent;
    std::string unit;
  } cases[] = {{kvxsdrdom::XSDR_INDENT_TAB, "\t"},
               {kvxsdrdom::XSDR_INDENT_TWO_SPACES, "  "},
               {kvxsdrdom::XSDR_INDENT_FOUR_SPACES, "    "},
               {static_cast<XsdrDomIndentType>(7), "\t"}};
  for (const Case& c : cases) {
    EXPECT_EQ(write(sampleTree(), c.indent),
              kHead + "<root a=\"1\">\r\n" + c.unit + "<leaf>text</leaf>\r\n" + c.unit + "<empty/>\r\n</root>\r\n");
  }
}

TEST(XsdrDomWriter, NestedElementsCloseAtTheirOwnIndentation) {
  XsdrDomNode root;
  root.name = "a";
  XsdrDomNode& b = root.createChildElement("b");
  b.appendAttribute("x", "y");
  b.appendElement("c", "v");
  // An element with only text stays on one line, since line breaks inside it would become part of
  // the text. One with children closes on its own line, at the depth of its opening tag.
  EXPECT_EQ(write(root, kvxsdrdom::XSDR_INDENT_TAB),
            kHead + "<a>\r\n\t<b x=\"y\">\r\n\t\t<c>v</c>\r\n\t</b>\r\n</a>\r\n");
}

TEST(XsdrDomWriter, EscapesSpecialsAndControlBytes) {
  // A parser turns a bare CR into a line feed, so CR is written as a number in both forms. In an
  // attribute it would also turn tabs and line feeds into spaces, so they are escaped there but
  // not in text. Other control bytes are dropped: the four bytes a, 01, 1f, b give "ab". That
  // literal is split because the compiler would read the "b" as another hex digit. The lone byte
  // 80 passes unchanged.
  struct Case {
    std::string raw, text, attribute;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"a\"b&c'd<e>f", "a&quot;b&amp;c&apos;d&lt;e&gt;f", "a&quot;b&amp;c&apos;d&lt;e&gt;f"},
      {"l1\nl2\tx\ry", "l1\nl2\tx&#13;y", "l1&#10;l2&#9;x&#13;y"},
      {std::string("a\x01\x1f"
                   "b",
                   4),
       "ab", "ab"},
      {"\xC3\xA9\x80", "\xC3\xA9\x80", "\xC3\xA9\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XsdrDomNode::escapeXMLChar(c.raw), c.text) << c.raw;
    EXPECT_EQ(XsdrDomNode::escapeXMLAttribute(c.raw), c.attribute) << c.raw;
  }
}

TEST(XsdrDomBuilders, EmptyValuesAreRefusedAndLookupsFindTheFirst) {
  XsdrDomNode node;
  EXPECT_FALSE(node.appendAttribute("a", ""));
  EXPECT_FALSE(node.appendAttribute("", "v"));
  EXPECT_FALSE(node.appendAttribute(nullptr, "v"));
  EXPECT_FALSE(node.appendElement("e", ""));
  EXPECT_TRUE(node.attributes.empty());
  EXPECT_TRUE(node.children.empty());
  EXPECT_TRUE(node.appendAttribute("a", "1"));
  // A second attribute of the same name is stored, not refused or replaced, and the lookup returns
  // the first.
  EXPECT_TRUE(node.appendAttribute("a", "2"));
  EXPECT_EQ(node.getAttribute("a"), "1");
  EXPECT_EQ(node.getAttribute("missing"), "");
  node.appendElement("e", "x");
  node.appendElement("f", "y");
  node.appendElement("e", "z");
  EXPECT_EQ(node.getElement("e"), "x");
  EXPECT_EQ(node.getElements("e"), (std::vector<std::string>{"x", "z"}));
  EXPECT_EQ(node.getElementNodes("e").size(), 2u);
  // A failed lookup gives a node with an empty name, which is how a caller can tell that nothing
  // was found.
  EXPECT_EQ(node.getElementNode("nothing").name, "");
  EXPECT_EQ(node.getElementNode("f").text, "y");
}

TEST(XsdrDomReader, ParsesOrRefuses) {
  // Besides broken markup, a document type that declares an entity is refused, although it is
  // well-formed XML. Text without an element and a second root also fail.
  struct Case {
    std::string xml;
    bool ok;
  } cases[] = {
      {"", false},
      {"<a>", false},
      {"<a><b></a>", false},
      {"<a/>", true},
      {kHead + "<a/>\r\n", true},
      {"   ", false},  // no element at all
      {"<a x='1' x='2'/>", false},
      {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false},
      {"<a/><b/>", false},
  };
  for (const Case& c : cases) {
    XsdrDomNode root;
    EXPECT_EQ(root.deserialize(c.xml), c.ok) << c.xml;
  }
}

TEST(XsdrDomReader, TextIsCollectedWholeAndLayoutDropped) {
  // Text on both sides of a child is joined, so "x" and "y" give "xy". White space before the
  // first text is dropped, which removes the indentation, but white space after it is kept.
  struct Case {
    std::string xml, rootText;
  } cases[] = {
      {"<a>x<b/>y</a>", "xy"},
      {"<a>A &amp; B</a>", "A & B"},
      {"<a>\r\n  lead and trail  </a>", "lead and trail  "},
      {"<a>\r\n\t<b/>\r\n</a>", ""},
      {"<a><![CDATA[<raw>]]></a>", "<raw>"},
      {"<a>&#65;&lt;</a>", "A<"},
  };
  for (const Case& c : cases) {
    XsdrDomNode root;
    ASSERT_TRUE(root.deserialize(c.xml)) << c.xml;
    EXPECT_EQ(root.text, c.rootText) << c.xml;
  }
}

TEST(XsdrDomRoundTrip, EveryStyleReadsBackTheSameTree) {
  XsdrDomNode root = sampleTree();
  // This value has each character that needs escaping in an attribute. The tab, LF and CR come
  // back only because they are written as numbers.
  root.appendAttribute("special", "q\"a&b'c<d>e\tf\ng\rh");
  XsdrDomNode& deep = root.createChildElement("deep");
  deep.createChildElement("deeper").appendElement("deepest", "A & B <x>");
  for (XsdrDomIndentType indent :
       {kvxsdrdom::XSDR_INDENT_TAB, kvxsdrdom::XSDR_INDENT_TWO_SPACES, kvxsdrdom::XSDR_INDENT_FOUR_SPACES}) {
    const std::string text = write(root, indent);
    XsdrDomNode back;
    ASSERT_TRUE(back.deserialize(text));
    EXPECT_EQ(write(back, indent), text);
    EXPECT_EQ(back.getAttribute("special"), "q\"a&b'c<d>e\tf\ng\rh");
    EXPECT_EQ(back.getElementNode("deep").getElementNode("deeper").getElement("deepest"), "A & B <x>");
    // The line breaks and indentation around the children must not turn into text of the root.
    EXPECT_EQ(back.text, "");
  }
}

namespace {

// The smallest document class: the base class handles the text, and these two methods map between
// the fields and a node.
class Leaf : public kvxsdrdom::_KVXsdrSerializable {
 public:
  std::string value;
  bool refuse = false;
  bool serializeToDOM(XsdrDomNode& node) override {
    if (refuse) return false;
    node.name = "leaf";
    // appendAttribute refuses an empty value, so a Leaf with no value fails to serialize just as
    // one with refuse set does.
    return node.appendAttribute("v", value);
  }
  bool deserializeFromDOM(XsdrDomNode& node) override {
    // The node name is not looked at, which is why "other" is accepted below. A class that wants a
    // certain root has to check it here.
    value = node.getAttribute("v");
    return true;
  }
};

}  // namespace

TEST(XsdrSerializable, WritesThroughTheTreeAndAppends) {
  Leaf leaf;
  leaf.value = "1";
  std::string out = "keep";
  ASSERT_TRUE(leaf.serialize(out, kvxsdrdom::XSDR_INDENT_TAB));
  // The output is appended to what the string already holds, so a caller who reuses a string has
  // to empty it first.
  EXPECT_EQ(out, "keep" + kHead + "<leaf v=\"1\"/>\r\n");
  leaf.refuse = true;
  std::string untouched = "x";
  EXPECT_FALSE(leaf.serialize(untouched, kvxsdrdom::XSDR_INDENT_TAB));
  // A refusal leaves the string as it was, without a header or half a document in it.
  EXPECT_EQ(untouched, "x");
  Leaf back;
  EXPECT_TRUE(back.deserialize(kHead + "<other v=\"2\"/>"));
  EXPECT_EQ(back.value, "2");
  EXPECT_FALSE(back.deserialize("<broken"));
}
