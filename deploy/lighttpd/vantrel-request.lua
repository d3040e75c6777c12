-- The request line's path of 50-vantrel.conf. On Debian this file goes to
-- /etc/lighttpd/vantrel-request.lua (mod_magnet, Debian package
-- lighttpd-modules-lua). lighttpd decodes and normalises the path before
-- any condition of the config sees it (%76antrel, //, /./, /x/../ are all
-- /vantrel/vantrel there), so this looks at the request line as it was
-- sent: the program's path spelt exactly so, and after it nothing or a
-- query text without escapes and fragments; anything else is 400, and the
-- program never runs for it. The form of the query text is the config's.
local target = lighty.r.req_attr["request.orig-uri"]
local path, query = string.match(target, "^([^?]*)(.*)$")
if path ~= "/vantrel/vantrel" or query == "?" or string.find(query, "[%%#]") then
    return 400
end
return 0
