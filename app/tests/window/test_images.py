"""Remote pictures in the real view: the image scheme answers through the core, and mail content
in a message frame reaches no server by itself (links, pings, downloads, SVG images)."""
import os
import time
import unittest

from velmio_window import Driver, Home, Recorder, build_test_page, wait_for, windows

# The sandbox the message view gives its frames.
FRAME_SANDBOX = "allow-same-origin allow-popups"


def scheme_url(address):
    return "zibboimage://localhost/" + address


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = Home()
        cls.driver = Driver(cls.home)
        cls.server = Recorder()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()
        cls.driver.close()
        cls.home.cleanup()

    def setUp(self):
        if self.driver.url() != "zibbo://localhost/":
            self.driver.navigate("zibbo://localhost/")
        self.server.paths.clear()

    def load(self, address, cross_origin=True):
        """Loads one scheme picture in an <img>: its size and whether its pixels are readable."""
        return self.driver.run_async("""
            const img = new Image();
            if (args[1]) img.crossOrigin = "anonymous";
            const loaded = await new Promise(r => { img.onload = () => r(true); img.onerror = () => r(false);
                                                    img.src = args[0]; });
            if (!loaded) return "error";
            if (!args[1]) return img.naturalWidth + "x" + img.naturalHeight;
            const c = document.createElement("canvas"); c.width = 1; c.height = 1;
            const g = c.getContext("2d"); g.drawImage(img, 0, 0);
            try { g.getImageData(0, 0, 1, 1); } catch (e) { return "tainted"; }
            return img.naturalWidth + "x" + img.naturalHeight;
        """, scheme_url(address), cross_origin)

    def test_a_picture_loads_through_the_core_and_refusals_fail_quietly(self):
        port = self.server.port
        # Any name is looked up as loopback in test builds; the core fetches, the page never does.
        encoded = "http%3A%2F%2Fpics.example%3A" + str(port) + "%2Fpixel.png%3Fid%3D7"
        self.assertEqual(self.load(encoded), "1x1", "a cross-origin load needs the scheme's Allow-Origin")
        self.assertEqual(self.server.paths, ["/pixel.png?id=7"])
        self.assertEqual(self.load("//http://pics.example:%d/second.png" % port, cross_origin=False), "1x1")
        self.assertEqual(self.server.paths[-1], "/second.png")

        self.server.paths.clear()
        for refused in ("http://10.0.0.1:%d/a.png" % port, "http://127.0.0.2:%d/a.png" % port,
                        "ftp%3A%2F%2Fpics.example%2Fa.png", "", "http://ann@pics.example:%d/a.png" % port):
            self.assertEqual(self.load(refused), "error", refused)
        time.sleep(0.5)
        self.assertEqual(self.server.paths, [])
        self.assertIn("zibbo://localhost/", self.driver.url())

    def frame(self, body):
        """A message frame as the front end makes it (a sandboxed srcdoc), and WebDriver inside it."""
        d = self.driver
        d.run("""
            document.getElementById("message")?.remove();
            const f = document.createElement("iframe"); f.id = "message"; f.setAttribute("sandbox", arguments[0]);
            f.srcdoc = arguments[1]; f.style.height = "300px"; document.body.append(f);
        """, FRAME_SANDBOX, body)
        wait_for(lambda: d.run("const f = document.getElementById('message');"
                               "return f.contentDocument && f.contentDocument.readyState === 'complete'"
                               " && !!f.contentDocument.body && f.contentDocument.body.children.length > 0"),
                 10, what="the message frame")
        element = d._request("POST", f"/session/{d.session}/element", {"using": "css selector", "value": "#message"})
        d._request("POST", f"/session/{d.session}/frame", {"id": element})

    def top(self):
        self.driver._request("POST", f"/session/{self.driver.session}/frame/parent", {})

    def test_a_link_in_a_message_frame_leaves_through_the_desktop(self):
        d = self.driver
        before = len(self.home.opened())
        self.frame('<p><a id="out" target="_blank" href="https://example.com/from-the-message">read more</a></p>'
                   '<p><a id="inside" href="https://example.com/in-the-frame">stay</a></p>')
        try:
            d.click("#out")
            wait_for(lambda: len(self.home.opened()) > before, 15, what="the recording handler")
            # A link that would navigate the frame itself goes nowhere: the frame stays the message.
            d.click("#inside")
            time.sleep(1.5)
            self.assertEqual(d.run("return location.href"), "about:srcdoc")
        finally:
            self.top()
        self.assertEqual(self.home.opened()[before:], ["https://example.com/from-the-message"])
        self.assertEqual(d.url(), "zibbo://localhost/")
        self.assertEqual(len(windows()), 1)

    def test_pings_downloads_and_svg_images_reach_no_server(self):
        d = self.driver
        port = self.server.port
        base = "http://127.0.0.1:%d" % port
        downloads = os.path.join(self.home.home, "Downloads")
        self.frame(f"""
            <p><a id="pinged" target="_blank" href="https://example.com/pinged" ping="{base}/ping">pinged</a></p>
            <p><a id="saved" href="{base}/file.bin" download="file.bin">save</a></p>
            <svg width="10" height="10"><image href="{base}/svg-image.png" width="10" height="10"/>
              <image xlink:href="{base}/svg-xlink.png" width="10" height="10"
                     xmlns:xlink="http://www.w3.org/1999/xlink"/></svg>""")
        try:
            d.click("#pinged")
            d.click("#saved")
        finally:
            self.top()
        # Download links in the page itself, outside any sandbox: a remote one, and ones the view
        # would save itself (the page's own file, a blob), which are cancelled.
        d.run("""
            const add = (id, href, name) => { const a = document.createElement("a"); a.id = id; a.href = href;
                                              a.download = name; a.textContent = id; document.body.append(a); };
            add("page-save", arguments[0] + "/page.bin", "page.bin");
            add("own-save", "/assets/page.css", "own.bin");
            add("blob-save", URL.createObjectURL(new Blob(["saved"])), "blob.bin");
        """, base)
        for link in ("#page-save", "#own-save", "#blob-save"):
            d.click(link)
        time.sleep(3)
        self.assertEqual(self.server.paths, [])
        self.assertIn("https://example.com/pinged", self.home.opened(), "the pinging link was followed")
        saved = [os.path.join(r, f) for r, _, files in os.walk(self.home.root) for f in files
                 if f.endswith(".bin")]
        self.assertEqual(saved, [])
        self.assertFalse(os.path.exists(downloads) and os.listdir(downloads))
        self.assertEqual(d.url(), "zibbo://localhost/")


# As the front end styles the frame.
FRAME_STYLE = (".mail-frame { display: block; width: 100%; border: 0; } "
               ".mail-frame-waiting { visibility: hidden; } body { margin: 0; }")


class MessageFrameInTheView(unittest.TestCase):
    """The front end's MessageFrame inside the app's own page and policy, in WebKitGTK."""

    @classmethod
    def setUpClass(cls):
        cls.page_script, _ = build_test_page()
        cls.home = Home()
        cls.driver = Driver(cls.home)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.home.cleanup()

    def setUp(self):
        self.driver.show_test_page(FRAME_STYLE, self.page_script, "showMessage")

    def show(self, html, width=600, show_images=False):
        d = self.driver
        d.run("window.showMessage({html: arguments[0], showImages: arguments[2]}, arguments[1])", html, width,
              show_images)
        wait_for(lambda: d.run("""
            const f = document.querySelector("iframe.mail-frame");
            return f && !f.classList.contains("mail-frame-waiting") && f.contentDocument?.readyState === "complete";
        """), 10, what="the frame to measure")
        time.sleep(0.5)
        return d.run("""
            const f = document.querySelector("iframe.mail-frame"); const d = f.contentDocument;
            return {frame: f.getBoundingClientRect().height, scrollHeight: d.documentElement.scrollHeight,
                    clientHeight: d.documentElement.clientHeight, scrollWidth: d.documentElement.scrollWidth,
                    clientWidth: d.documentElement.clientWidth, zoom: d.documentElement.style.zoom};
        """)

    def test_the_frame_is_as_tall_as_its_content_and_wide_content_shrinks(self):
        f = self.show('<div style="height: 500px">tall</div>')
        # 500 px of content and 14 px of padding above and below.
        self.assertLessEqual(abs(f["frame"] - 528), 1, f)
        self.assertLessEqual(f["scrollHeight"], f["clientHeight"], f)
        f = self.show('<table style="width: 900px; max-width: none"><tr><td style="height: 300px">wide</td></tr></table>')
        self.assertTrue(0.5 <= float(f["zoom"]) < 1, f)
        self.assertLessEqual(f["scrollWidth"], f["clientWidth"] + 1, f)
        self.assertLessEqual(f["scrollHeight"], f["clientHeight"] + 1, f)
        self.assertLess(f["frame"], 328, f)

    def test_shown_pictures_arrive_through_the_scheme_and_held_ones_never_leave(self):
        d = self.driver
        server = Recorder()
        try:
            html = f'<p>Pictures</p><img id="pic" src="http://pics.example:{server.port}/shown.png" width="40" height="40">'
            self.show(html)
            time.sleep(1)
            self.assertEqual(server.paths, [], "a held picture was fetched")
            d.run("window.useScheme()")
            self.show(html, show_images=True)
            wait_for(lambda: server.paths, 10, what="the picture through the core")
            self.assertEqual(server.paths, ["/shown.png"])
            loaded = wait_for(lambda: d.run("""
                const img = document.querySelector("iframe.mail-frame").contentDocument.getElementById("pic");
                return img.complete && img.naturalWidth > 0 && img.getAttribute("src");
            """), 10, what="the picture in the frame")
            self.assertTrue(loaded.startswith("zibboimage://localhost/http%3A%2F%2Fpics.example"), loaded)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
