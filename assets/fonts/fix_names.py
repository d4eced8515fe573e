import sys
from fontTools.ttLib import TTFont
names = {400: "Regular", 500: "Medium", 600: "SemiBold", 700: "Bold", 800: "ExtraBold"}
for path in sys.argv[1:]:
    fam, w = path[:-4].split("-"); w = int(w)
    f = TTFont(path)
    nt = f["name"]
    for rec in list(nt.names):
        if rec.nameID in (1, 2, 4, 6, 16, 17):
            nt.removeNames(nameID=rec.nameID)
    sub = names[w]
    for pid, eid, lid in ((3, 1, 0x409), (1, 0, 0)):
        nt.setName(fam if w == 400 else f"{fam} {sub}", 1, pid, eid, lid)
        nt.setName("Regular", 2, pid, eid, lid)
        nt.setName(f"{fam} {sub}", 4, pid, eid, lid)
        nt.setName(f"{fam}-{sub}", 6, pid, eid, lid)
        nt.setName(fam, 16, pid, eid, lid)
        nt.setName(sub, 17, pid, eid, lid)
    f["OS/2"].usWeightClass = w
    f.save(path)
