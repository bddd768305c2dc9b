local f = io.open("filelines-lua.tmp", "w")
for i = 1, 300000 do f:write("line " .. i .. "\n") end
f:close()
local n = 0
for l in io.lines("filelines-lua.tmp") do n = n + #l end
os.remove("filelines-lua.tmp")
print(n)
